#pragma once

// An installed, runnable game for process tests of signed releases: the
// keyed launcher and updater (the test keys built in, a primary and a
// backup made at build time), this machine's JDK as its runtime, the
// recording launcher archive, and a loopback server for the release
// folder. Header-only: it takes the keyed executables, the runtime, the
// tool and the keys from the including test's ORVANTA_TEST_* definitions.
// The destructor ends every process left below the bundle. One thread.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "release/SigningKey.h"
#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/LogLines.h"
#include "testing/ProcessRunner.h"
#include "util/Base64.h"

namespace testing_support {

inline const std::string kVersion = "17";
inline const std::chrono::seconds kJourneyTime(120);
inline const std::string kPrimaryKey = std::string(ORVANTA_TEST_KEYS_DIR) + "/primary.pem";
inline const std::string kBackupKey = std::string(ORVANTA_TEST_KEYS_DIR) + "/backup.pem";

// Signs bytes as the tool does, with one of the test keys.
inline std::string signatureFile(const std::string& keyFile, const std::string& bytes) {
    SigningKey key;
    std::string error, signature;
    EXPECT_TRUE(SigningKey::load(keyFile, key, error)) << error;
    EXPECT_TRUE(key.sign(bytes, signature, error)) << error;
    return Base64::encode(signature) + "\n";
}

// An installed, runnable game (the keyed launcher and updater, this
// machine's JDK as its runtime, the recording launcher archive) and a
// loopback server for the release folder.
class SignedWorld {
public:
    SignedWorld() {
        if (!mBundle.installed()) return;
        copyExecutable(ORVANTA_TEST_KEYED_LAUNCHER, mBundle.executablePath());
        copyExecutable(ORVANTA_TEST_KEYED_UPDATER, mBundle.updaterExecutablePath());
        mBundle.linkRuntime(kVersion);
        mBundle.installJar(TestJar::Recording, mBundle.appDataFolder());
        std::filesystem::create_directories(site());
        mServer.setDocumentRoot(site());
    }
    ~SignedWorld() {
        for (pid_t pid : processesBelow(mBundle.root())) kill(pid, SIGKILL);
    }
    SignedWorld(const SignedWorld&) = delete;
    SignedWorld& operator=(const SignedWorld&) = delete;

    ::testing::AssertionResult ready() const {
        if (!mBundle.installed()) return ::testing::AssertionFailure() << "cmake --install failed";
        if (mServer.port() == 0) return ::testing::AssertionFailure() << "no server";
        return ::testing::AssertionSuccess();
    }

    LauncherBundle& bundle() { return mBundle; }
    HttpsTestServer& server() { return mServer; }
    std::string site() const { return mBundle.root() + "/site"; }
    std::string manifest() const { return site() + kManifestPath; }

    // A bundle whose launcher is the installed one (a release of it needs
    // no self-update), with a runtime of its own instead of the link.
    std::string currentBundle() const { return bundleCopy("current", "Orvanta.app"); }
    // The installed bundle with a build note in its launcher (so its SHA-1
    // differs) and a runtime of its own instead of the link.
    std::string newerBundle(const std::string& name = "Orvanta.app") const {
        std::string app = bundleCopy("newer", name);
        std::string note = mBundle.root() + "/newer/note";
        EXPECT_TRUE(testing_support::writeFile(note, "Orvanta signed test build\n"));
        EXPECT_EQ(0, testing_support::runCommand("objcopy --add-section .orvanta_note='" + note + "' '" + app +
                                                 "/Contents/MacOS/launcher'"));
        return app;
    }

    // A launcher archive that starts like the installed one but is another
    // file (the same entries, an archive comment of its own).
    std::string otherJar() const {
        const std::string jar = mBundle.root() + "/other.jar";
        std::filesystem::copy_file(testing_support::testJarPath(TestJar::Recording), jar, std::filesystem::copy_options::overwrite_existing);
        EXPECT_EQ(0, testing_support::runCommand("echo another build | zip -qz '" + jar + "'"));
        return jar;
    }

    // Publishes a release into the site with the tool, as a publisher does.
    void publish(const std::string& jar, const std::string& bundle, const std::string& key, int version,
                 const std::string& out = "") {
        ProcessResult run = publishSignedBy(jar, bundle, {key}, std::to_string(version), "", out);
        ASSERT_EQ(0, run.exitStatus) << run.err;
    }
    // The same with every key given and, when given, the current root;
    // the tool's run, for the caller to judge.
    ProcessResult publishSignedBy(const std::string& jar, const std::string& bundle,
                                  const std::vector<std::string>& keys, const std::string& version,
                                  const std::string& root,
                                  const std::string& out = "") {
        const std::string folder = out.empty() ? site() : out;
        std::vector<std::string> argv{ORVANTA_TEST_RELEASE_TOOL, "publish", "--jar", jar, "--bundle", bundle,
                                      "--runtime-version", kVersion, "--base-url", mServer.url(""),
                                      "--version", version, "--expires-days", "30",
                                      "--out", folder};
        for (const std::string& key : keys) argv.insert(argv.end(), {"--key", key});
        if (!root.empty()) argv.insert(argv.end(), {"--root", root});
        return testing_support::runProcess(argv, {"PATH=/usr/bin:/bin"}, "", std::chrono::seconds(60));
    }
    // One run of the publisher's tool with these arguments.
    ProcessResult releaseTool(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), ORVANTA_TEST_RELEASE_TOOL);
        return testing_support::runProcess(arguments, {"PATH=/usr/bin:/bin"}, "", std::chrono::seconds(60));
    }

    // Starts the launcher as the player does and waits until every process
    // of the journey has ended.
    ProcessResult play() {
        std::string err = mBundle.root() + "/journey-err.txt";
        std::vector<std::string> argv = {"/bin/sh", "-c", "err=$1; shift; exec \"$@\" 2>\"$err\"", "sh", err,
                      mBundle.executablePath(), "--username", "Player"};
        std::vector<std::string> env = mBundle.environmentFor(mServer);
        ProcessResult first = testing_support::runProcess(argv, env, mBundle.root(), kJourneyTime);
        EXPECT_TRUE(mReaper.waitForAll(kJourneyTime)) << testing_support::describe(mReaper.takeEnded());
        mReaper.takeEnded();
        first.err = testing_support::readFile(err);
        return first;
    }

    std::vector<std::string> nativeLog() const { return readLines(mBundle.logPath()); }
    std::vector<std::string> updaterLog() const { return readLines(mBundle.updaterLogPath()); }
    std::string accepted() const { return testing_support::readFile(mBundle.appDataFolder() + "/acceptedrelease.txt"); }

private:
    // A copy of the installed bundle in <root>/<folder>/<name> whose runtime
    // is the test runtime (made by jlink), as a publisher lays it in.
    std::string bundleCopy(const std::string& folder, const std::string& name) const {
        std::string app = mBundle.root() + "/" + folder + "/" + name;
        std::filesystem::remove_all(app);
        std::filesystem::create_directories(app);
        std::filesystem::copy(mBundle.bundlePath(), app, std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
        std::filesystem::remove_all(app + "/Contents/runtime");
        std::filesystem::create_directories(app + "/Contents/runtime/jre-x64");
        std::filesystem::copy(ORVANTA_TEST_RUNTIME, app + "/Contents/runtime/jre-x64/" + kVersion, std::filesystem::copy_options::recursive);
        return app;
    }

    static void copyExecutable(const std::string& from, const std::string& to) {
        std::filesystem::remove(to);
        std::filesystem::copy_file(from, to);
        std::filesystem::permissions(to, std::filesystem::perms(0755));
    }

    LauncherBundle mBundle;
    HttpsTestServer mServer;
    testing_support::DescendantReaper mReaper;
};

}  // namespace testing_support
