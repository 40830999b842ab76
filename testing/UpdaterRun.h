#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/ProcessRunner.h"

namespace testing_support {

// The installed updater started as the launcher's hand-over starts it, from
// a temporary copy of the bundle, against a loopback HTTPS server, with the
// stand-in launcher (which records its arguments) and a runtime linked in,
// and a start directory "work dir" for --workDir. For process tests of what
// a player meets during an update. One test thread; everything it starts
// has ended when run() returns, and the destructor removes every folder.
class UpdaterRun {
public:
    static constexpr const char* kRuntimeVersion = "17-test";
    static constexpr const char* kArchivePath = "/files/launcher.jar.lzma";

    UpdaterRun();

    bool ready() const { return mBundle.installed() && mServer.port() != 0; }
    LauncherBundle& bundle() { return mBundle; }
    HttpsTestServer& server() { return mServer; }
    const std::string& work() const { return mWork; }
    std::string logPath() const { return mBundle.updaterLogPath(); }

    // The manifest naming the launcher archive at kArchivePath with the
    // SHA-1 (and the size, when given) of archive, whose jar has jarSha1;
    // the installed launcher executable and runtime are current.
    std::string manifest(const std::string& jarSha1, const std::string& archive,
                         std::optional<unsigned long long> size = std::nullopt) const;
    // The updater's argument list as the hand-over builds it, then the
    // launcher's own arguments.
    std::vector<std::string> argv(const std::vector<std::string>& launcherArguments) const;
    std::vector<std::string> environment() const { return mBundle.environmentFor(mServer); }
    // Runs the updater with --workDir and the arguments until it and what it
    // started have ended (at most two minutes).
    ProcessResult run(const std::vector<std::string>& launcherArguments = {});

private:
    // Declared first, so that it ends last: adopts what the updater starts
    // detached.
    DescendantReaper mReaper;
    LauncherBundle mBundle;
    HttpsTestServer mServer;
    std::string mWork;
};

}  // namespace testing_support
