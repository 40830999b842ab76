/*
 * Lists the process's open descriptors from /proc/self/fd when a run starts and again when it
 * ends. A number open only at the end, like a failed setup or write, goes to fault(), which prints
 * and aborts.
 */
#include "fuzz/FuzzRun.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// The descriptors open in this process, each with what it names.
std::map<std::string, std::string> openDescriptors() {
    std::map<std::string, std::string> open;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        open[entry.path().filename().string()] = std::filesystem::read_symlink(entry.path(), unreadable).string();
    }
    return open;
}

}  // namespace

// mDescriptors is declared before mFolder, so the snapshot precedes the folder's creation.
FuzzRun::FuzzRun() : mDescriptors(openDescriptors()) {
    if (mFolder.path().empty()) fault("no temporary folder can be made");
}

FuzzRun::~FuzzRun() {
    // The first run may open what a library keeps for good (the system log's socket).
    static bool first = true;
    if (first) {
        first = false;
        return;
    }
    std::string left;
    // Compared by number alone: 7 open now but not at the start adds " 7=" and its target. Listing
    // the directory itself holds a descriptor on /proc/, hence that exception.
    for (const auto& [number, name] : openDescriptors())
        if (mDescriptors.count(number) == 0 && name.rfind("/proc/", 0) != 0) left += " " + number + "=" + name;
    if (!left.empty()) fault("the run left descriptors open:" + left);
}

std::string FuzzRun::write(const std::string& name, const std::string& bytes) const {
    const std::string path = file(name);
    if (!testing_support::writeFile(path, bytes)) fault("cannot write " + path);
    return path;
}

const testing_support::TestSigningKey& FuzzRun::signingKey() {
    // Built on the first call, then shared by later runs.
    static const testing_support::TestSigningKey key(std::string(32, '\x5a'));
    return key;
}

void FuzzRun::fault(const std::string& what) {
    std::fprintf(stderr, "fuzz target fault: %s\n", what.c_str());
    std::abort();
}
