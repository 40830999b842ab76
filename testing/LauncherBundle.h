#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "testing/TempDir.h"

namespace testing_support {

class HttpsTestServer;

// The path of the manifest below ORVANTA_MANIFEST_HOST, where the launcher
// and the updater fetch it.
inline const std::string kManifestPath = "/ov/launcher.json";

// The launcher archives the build compiles for the tests.
enum class TestJar {
    Recording,          // net.orvanta.launcher.Main records what it was given
    WithoutMainClass,   // no net.orvanta.launcher.Main at all
    WithoutMainMethod,  // Main without a static main(String[])
};

// A temporary installation of the application bundle (cmake --install of
// this build), with a home folder of its own, for tests that start the
// launcher as a real process. Everything lies below one temporary folder
// that is removed when the object ends.
//
// Layout below root(): "Orvanta.app" (the bundle), "home" (HOME),
// "data" (XDG_DATA_HOME, so the application-data folder is data/orvanta),
// "java-record.txt" (written by the recording Main), "updater-record.txt"
// (written by the stand-in updater), "launcher-record.txt" (written by the
// stand-in launcher). The bundle holds the real updater application until
// installUpdaterStandIn() replaces it.
class LauncherBundle {
public:
    // Installs the bundle, with stripped executables as a release would
    // ship them when asked; installed() tells whether that worked.
    explicit LauncherBundle(bool stripped = false);

    bool installed() const { return mInstalled; }
    const std::string& root() const { return mDir.path(); }
    std::string bundlePath() const { return root() + "/Orvanta.app"; }
    std::string contentsPath() const { return bundlePath() + "/Contents"; }
    std::string executablePath() const { return contentsPath() + "/MacOS/launcher"; }
    std::string homePath() const { return root() + "/home"; }
    std::string dataHome() const { return root() + "/data"; }
    std::string appDataFolder() const { return dataHome() + "/orvanta"; }
    std::string logPath() const { return appDataFolder() + "/nativelog.txt"; }
    std::string javaRecordPath() const { return root() + "/java-record.txt"; }
    std::string updaterRecordPath() const { return root() + "/updater-record.txt"; }
    std::string launcherRecordPath() const { return root() + "/launcher-record.txt"; }
    std::string updaterBundlePath() const { return contentsPath() + "/Orvanta Updater.app"; }
    std::string updaterExecutablePath() const {
        return updaterBundlePath() + "/Contents/MacOS/nativeUpdater";
    }
    std::string updaterLogPath() const { return appDataFolder() + "/updaterlog.txt"; }

    // Contents/runtime/jre-x64/<version> as a link to this machine's JDK.
    void linkRuntime(const std::string& version) const;
    // Contents/runtime/jre-x64/<version> as an empty folder: no library.
    void emptyRuntime(const std::string& version) const;
    // "Contents/Orvanta Updater.app" whose executable records its arguments,
    // one per line, into updaterRecordPath().
    void installUpdaterStandIn() const;
    // Replaces the launcher executable by one that records its arguments,
    // one per line, into launcherRecordPath().
    void installLauncherStandIn() const;
    // Copies the archive to <directory>/launcher.jar (directory created).
    void installJar(TestJar jar, const std::string& directory) const;

    // The environment for the launcher: HOME and XDG_DATA_HOME below root,
    // no display, the recording file, plus the given entries.
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;
    // environment() with ORVANTA_MANIFEST_HOST and ORVANTA_CA_BUNDLE naming
    // the loopback server, then the given entries.
    std::vector<std::string> environmentFor(const HttpsTestServer& server,
                                            const std::vector<std::string>& extra = {}) const;

private:
    TempDir mDir;
    bool mInstalled = false;
};

// SHA-1 of a file's bytes as 40 lower-case hexadecimal digits; "" when the
// file cannot be read. Independent of the system's own hashing.
std::string sha1OfFile(const std::string& path);



// Waits until the file exists, at most timeout; true when it does.
bool waitForFile(const std::string& path, std::chrono::milliseconds timeout);

// The JDK the tests run.
std::string testJavaHome();
// The path of a built test archive.
std::string testJarPath(TestJar jar);

}  // namespace testing_support
