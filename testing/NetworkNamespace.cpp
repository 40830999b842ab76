/*
 * Builds a network namespace by running ip commands one after another, and tears it down in the
 * destructor. The constructor stops at the first failure with a reason, and only a full run marks
 * the object ready. The names it picks are kept, so the destructor can also clear up a set-up that
 * stopped halfway.
 */
#include "testing/NetworkNamespace.h"

#include <unistd.h>

#include <atomic>

#include "testing/TempDir.h"

namespace testing_support {

namespace {

const char kIp[] = "/usr/sbin/ip";
const char kNsenter[] = "/usr/bin/nsenter";

// Shared by the whole process, so that two objects alive together get different names and subnets.
std::atomic<unsigned> gCount{0};

}  // namespace

NetworkNamespace::NetworkNamespace() {
    if (::geteuid() != 0 || ::access(kIp, X_OK) != 0 || ::access(kNsenter, X_OK) != 0) {
        mReason = "a network namespace needs root, ip and nsenter";
        return;
    }
    const unsigned count = gCount++;
    const std::string id = std::to_string(::getpid()) + "n" + std::to_string(count);
    mName = "ovtest" + id;
    // Linux allows 15 characters for an interface name, hence the short prefix: process 1000 with
    // count 1 gives ov1000n1a.
    mLink = "ov" + id + "a";
    const std::string peer = "ov" + id + "b";
    // A /30 of 10.213.0.0/16 per namespace; processes that run side by side
    // have other numbers.
    const unsigned index = (static_cast<unsigned>(::getpid()) * 8 + count) % 16384;
    const std::string prefix = "10.213." + std::to_string(index / 64) + ".";
    const unsigned base = (index % 64) * 4;
    mHostAddress = prefix + std::to_string(base + 1);
    const std::string inner = prefix + std::to_string(base + 2);
    const std::string ip = kIp;
    const std::string quiet = " >/dev/null 2>&1";
    if (runCommand(ip + " netns add " + mName + quiet) != 0) {
        mReason = "ip netns add failed";
        return;
    }
    // Set before the links are made, so that a later failure still removes the namespace.
    mCreated = true;
    const std::string in = ip + " -n " + mName + " ";
    const char* const steps[] = {"link add", "link set", "addr add", "link up", "peer addr", "peer up", "lo up"};
    const std::string commands[] = {
        ip + " link add " + mLink + " type veth peer name " + peer,
        ip + " link set " + peer + " netns " + mName,
        ip + " addr add " + mHostAddress + "/30 dev " + mLink,
        ip + " link set " + mLink + " up",
        in + "addr add " + inner + "/30 dev " + peer,
        in + "link set " + peer + " up",
        in + "link set lo up",
    };
    for (size_t i = 0; i < sizeof commands / sizeof commands[0]; ++i) {
        if (runCommand(commands[i] + quiet) != 0) {
            mReason = std::string("the namespace's links could not be set up (") + steps[i] + ")";
            return;
        }
    }
    mReady = true;
}

NetworkNamespace::~NetworkNamespace() {
    const std::string quiet = " >/dev/null 2>&1";
    // Removing one end removes the pair.
    if (!mLink.empty()) runCommand(std::string(kIp) + " link del " + mLink + quiet);
    if (mCreated) runCommand(std::string(kIp) + " netns del " + mName + quiet);
}

std::vector<std::string> NetworkNamespace::inside(const std::vector<std::string>& argv) const {
    // The -- keeps nsenter from reading options in argv as its own.
    std::vector<std::string> wrapped = {kNsenter, "--net=/run/netns/" + mName, "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

}  // namespace testing_support
