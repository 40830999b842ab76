#include "testing/SquidProxy.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "testing/LoopbackPort.h"

namespace testing_support {

namespace {

const char kSquid[] = "/usr/sbin/squid";
const char kBasicHelper[] = "/usr/lib/squid/basic_ncsa_auth";
const char kDigestHelper[] = "/usr/lib/squid/digest_file_auth";
// The user squid serves as when started as root.
const char kSquidUser[] = "proxy";

std::string authentication(const SquidProxy::Options& options, const std::string& dir) {
    switch (options.auth) {
    case SquidProxy::Auth::None:
        return "http_access allow clients\n";
    case SquidProxy::Auth::Basic:
        return std::string("auth_param basic program ") + kBasicHelper + " " + dir + "/basic.passwd\n" +
               "auth_param basic realm orvanta-test\n"
               "auth_param basic children 2\n"
               "acl authed proxy_auth REQUIRED\n"
               "http_access allow clients authed\n";
    case SquidProxy::Auth::Digest:
        return std::string("auth_param digest program ") + kDigestHelper + " " + dir + "/digest.passwd\n" +
               "auth_param digest realm orvanta-test\n"
               "auth_param digest children 2\n"
               "acl authed proxy_auth REQUIRED\n"
               "http_access allow clients authed\n";
    }
    return "";
}

std::string configuration(const SquidProxy::Options& options, const std::string& dir, int port) {
    std::string listen = "http_port 127.0.0.1:" + std::to_string(port) + "\n";
    std::string clients = "acl clients src 127.0.0.1/32";
    for (const std::string& address : options.alsoListenOn) {
        listen += "http_port " + address + ":" + std::to_string(port) + "\n";
        clients += " " + address.substr(0, address.rfind('.')) + ".0/24";
    }
    return listen + clients + "\n" + authentication(options, dir) +
           "http_access deny all\n"
           "cache deny all\n"
           "cache_mem 8 MB\n"
           "memory_cache_shared off\n"
           "logformat ov %Ss/%03>Hs %rm %ru %un\n"
           "access_log stdio:" + dir + "/access.log logformat=ov\n"
           "cache_log " + dir + "/cache.log\n"
           "cache_store_log none\n"
           "pid_filename " + dir + "/squid.pid\n"
           "coredump_dir " + dir + "\n"
           "netdb_filename none\n"
           "pinger_enable off\n"
           "shutdown_lifetime 0 seconds\n"
           "forwarded_for delete\n"
           "via off\n"
           // Origins are addresses: nothing is looked up, and no query leaves
           // this machine.
           "dns_nameservers 127.0.0.1\n"
           "cache_effective_user " + kSquidUser + "\n";
}

}  // namespace

SquidProxy::SquidProxy(const Options& options) {
    if (::access(kSquid, X_OK) != 0) {
        mReason = std::string(kSquid) + " is not installed (scripts/install-deps.sh installs squid)";
        return;
    }
    const passwd* user = ::getpwnam(kSquidUser);
    if (user == nullptr) {
        mReason = std::string("no user ") + kSquidUser + " for squid to serve as";
        return;
    }
    if (options.auth == Auth::Basic &&
        runCommand("openssl passwd -apr1 '" + options.password + "' | sed 's/^/" + options.user + ":/' > '" +
                   mDir.file("basic.passwd") + "'") != 0) {
        mReason = "openssl could not make the password file";
        return;
    }
    if (options.auth == Auth::Digest && !writeFile(mDir.file("digest.passwd"), options.user + ":" + options.password + "\n")) {
        mReason = "the digest password file could not be written";
        return;
    }
    // squid serves as its own user, which writes its logs here.
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(mDir.path(), error))
        (void)::chown(entry.path().c_str(), user->pw_uid, user->pw_gid);
    (void)::chown(mDir.path().c_str(), user->pw_uid, user->pw_gid);
    for (int attempt = 0; attempt < 5 && mPort == 0; ++attempt) {
        if (start(options)) return;
    }
    if (mReason.empty()) mReason = "squid did not start: " + readFile(mDir.file("cache.log"));
}

SquidProxy::~SquidProxy() { stop(); }

bool SquidProxy::start(const Options& options) {
    int port = freeLoopbackPort();
    if (port == 0) return false;
    if (!writeFile(mDir.file("squid.conf"), configuration(options, mDir.path(), port))) return false;
    mProcess = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{kSquid, "-N", "-f", mDir.file("squid.conf")},
        std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/bin"}, mDir.path());
    if (!mProcess->started()) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!mProcess->running()) {
            mReason = "squid ended at start: " + readFile(mDir.file("cache.log")) + mProcess->err();
            mProcess.reset();
            return false;
        }
        bool all = acceptsConnections(port);
        for (const std::string& address : options.alsoListenOn) all = all && acceptsConnections(port, address);
        if (all) {
            mPort = port;
            mReason.clear();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
}

void SquidProxy::stop() {
    if (!mProcess) return;
    // A TERM lets it end its helpers; shutdown_lifetime 0 ends it at once.
    std::string pid = readFile(mDir.file("squid.pid"));
    if (!pid.empty()) ::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
    mProcess->waitForExit(std::chrono::seconds(10));
    mProcess.reset();
}

std::string SquidProxy::url(const std::string& address) const {
    return "http://" + address + ":" + std::to_string(mPort);
}

std::string SquidProxy::urlWithCredentials(const std::string& user, const std::string& password,
                                           const std::string& address) const {
    return "http://" + user + ":" + password + "@" + address + ":" + std::to_string(mPort);
}

std::vector<std::string> SquidProxy::accessLog() const {
    std::vector<std::string> lines;
    for (const std::string& line : readLines(mDir.file("access.log"))) {
        // The start's own probes: connections closed before a request.
        if (line.rfind("NONE_NONE/000 - error:transaction-end-before-headers", 0) == 0) continue;
        lines.push_back(line);
    }
    return lines;
}

bool SquidProxy::waitForLog(size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (accessLog().size() >= count) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool SquidProxy::waitForLine(const std::string& line, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const std::string& kept : accessLog()) {
            if (kept == line) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace testing_support
