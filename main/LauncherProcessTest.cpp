// The installed launcher started as a real process from a temporary copy of
// the bundle, against a loopback HTTPS manifest server, this machine's JDK
// as the bundle's runtime and a test Java launcher that records what it got.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config/ManifestFetchLimits.h"
#include "host/Workspace.h"
#include "testing/BlackHoleListener.h"
#include "testing/ClassDataArchives.h"
#include "testing/ArchiveBuilders.h"
#include "testing/HostileEntries.h"
#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/LogLines.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HttpsTestServer;
using testing_support::LauncherBundle;
using testing_support::ProcessResult;
using testing_support::TestJar;
using testing_support::contains;
using testing_support::containsPrefix;
using testing_support::kManifestPath;
using testing_support::messageBoxLines;
using testing_support::readLines;
using testing_support::realPath;
using Lines = std::vector<std::string>;

const std::string kRuntimeVersion = "17-test";
const std::string kOtherHash = "de9f2c7fd25e1b3afad3e85a0bd17d9b100db4b3";
const std::string kDownloadFailed =
    "Orvanta updater: Unable to download Orvanta. Please try again later.";
const std::string kRuntimeStartFailed =
    "Orvanta updater: Unable to start the Orvanta Runtime Environment. Please reinstall Orvanta.";
const std::string kGameLauncherStartFailed =
    "Orvanta updater: Unable to start the Orvanta Game Launcher. Please try again later.";
const std::string kUpdaterStartFailed =
    "Orvanta updater: Unable to start the Orvanta updater. Please reinstall Orvanta.";
const std::string kDiskImage =
    "Orvanta updater: Unable to start Orvanta, if you are running from a dmg, please drag to "
    "Applications and try again";

// The runtime's folder as the in-process start names it: absolute, below
// the bundle's Contents folder.
std::string runtimeHome(const LauncherBundle& bundle) {
    return realPath(bundle.contentsPath()) + "/runtime/jre-x64/" + kRuntimeVersion;
}

class LauncherProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mBundle.installed()) << "cmake --install of the launcher failed";
        ASSERT_NE(0, mServer.port());
        mBundle.installUpdaterStandIn();
    }

    // The manifest that calls the installed executable current and names
    // the given launcher archive hash ("" for none).
    std::string manifest(const std::string& appHash, const std::string& jarHash) const {
        std::string java = jarHash.empty() ? "{}" : "{\"sha1\": \"" + jarHash + "\"}";
        return "{\"java\": " + java + ", \"osx\": {\"apphash\": \"" + appHash +
               "\", \"64\": {\"jre\": {\"version\": \"" + kRuntimeVersion + "\"}}}}";
    }
    std::string currentManifest(const std::string& jarHash) const {
        return manifest(testing_support::sha1OfFile(mBundle.executablePath()), jarHash);
    }
    static std::string jarHash(TestJar jar) {
        return testing_support::sha1OfFile(testing_support::testJarPath(jar));
    }

    // Runs the installed launcher from the temporary root as working
    // directory, bounded in time.
    ProcessResult runLauncher(const Lines& arguments, const Lines& prefix = {},
                              const Lines& extraEnvironment = {}) const {
        Lines argv = prefix;
        argv.push_back(mBundle.executablePath());
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Lines env = mBundle.environmentFor(mServer, extraEnvironment);
        ProcessResult result =
            testing_support::runProcess(argv, env, mBundle.root(), std::chrono::seconds(120));
        EXPECT_TRUE(result.started);
        EXPECT_FALSE(result.timedOut);
        return result;
    }

    Lines log() const { return readLines(mBundle.logPath()); }
    Lines javaRecord() const { return readLines(mBundle.javaRecordPath()); }

    LauncherBundle mBundle;
    HttpsTestServer mServer;
};

TEST_F(LauncherProcessTest, InstalledBundleNamesItsExecutable) {
    EXPECT_EQ(mBundle.executablePath(), host::bundleExecutablePath(mBundle.bundlePath()));
    std::string plist = testing_support::readFile(mBundle.contentsPath() + "/Info.plist");
    EXPECT_NE(std::string::npos, plist.find("<key>CFBundleIdentifier</key>"));
    EXPECT_TRUE(access(mBundle.executablePath().c_str(), X_OK) == 0);
}

TEST_F(LauncherProcessTest, EverythingCurrentRunsJavaInProcessInTheStartDirectory) {
    std::string work = mBundle.root() + "/work dir";
    mBundle.installJar(TestJar::Recording, work);
    mBundle.linkRuntime(kRuntimeVersion);
    std::string jar = jarHash(TestJar::Recording);
    mServer.setResponse(kManifestPath, 200, currentManifest(jar));

    ProcessResult result = runLauncher(
        {"-psn_0_4242", "--workDir", work, "--name", "Spieler \xF0\x9F\x8E\xAE \xC3\xBC", "bad\xFF", "-x"});
    EXPECT_EQ(0, result.exitStatus) << result.err;
    EXPECT_EQ(1u, mServer.requestCount(kManifestPath));

    std::string workFull = realPath(work);
    // Arguments from the first "--" on, the work folder as its full path;
    // the emoji outside the BMP intact, the malformed byte as U+FFFD.
    EXPECT_EQ((Lines{"cwd=" + workFull, "classpath=" + workFull + "/launcher.jar", "argc=6",
                     "arg=--workDir", "arg=" + workFull, "arg=--name",
                     "arg=Spieler \xF0\x9F\x8E\xAE \xC3\xBC", "arg=bad\xEF\xBF\xBD", "arg=-x"}),
              javaRecord());

    std::string contents = realPath(mBundle.contentsPath());
    Lines lines = log();
    ASSERT_GE(lines.size(), 12u);
    Lines facts(lines.begin(), lines.begin() + 12);
    EXPECT_EQ("Native Launcher Version: 272", facts[0]);
    EXPECT_EQ(0u, facts[1].rfind("Operating System: OSX ", 0)) << facts[1];
    facts[1] = "";
    EXPECT_EQ((Lines{"Native Launcher Version: 272", "",
                     "Application Hash: " + testing_support::sha1OfFile(mBundle.executablePath()),
                     "Application Data directory: " + mBundle.appDataFolder(),
                     "Executable Path: " + realPath(mBundle.executablePath()),
                     "App Directory dir: " + contents, "Start dir: " + workFull,
                     "Launcher dir: " + workFull, "TmpDir dir: " + workFull,
                     "Java Launcher hash: " + jar, "Java Version: " + kRuntimeVersion, "x64: 1"}),
              facts);
    std::string libraryOption = "-Djava.library.path=" + runtimeHome(mBundle) + "/lib";
    std::string classPathOption = "-Djava.class.path=" + workFull + "/launcher.jar";
    // The first start of this jar on this runtime has its class-data archive
    // written when the Java launcher ends.
    std::string archiveStem = mBundle.appDataFolder() + "/classdata-" + jar + "-" +
                              testing_support::testRuntimeVersion();
    std::string archive = testing_support::classDataArchiveIn(mBundle.appDataFolder());
    // The machine writes the file the start made there, by its descriptor.
    const std::string writing = "Option string: -XX:ArchiveClassesAtExit=/proc/self/fd/";
    for (std::string& line : lines)
        if (line.rfind(writing, 0) == 0 && line.find_first_not_of("0123456789", writing.size()) == std::string::npos &&
            line.size() > writing.size())
            line = writing + "N";
    EXPECT_EQ((Lines{"LauncherConfiguration from: https://" + mServer.hostAndPort() + kManifestPath,
                     "Manifests are not signature-checked: no key is built in",
                     "Native launcher is current",
                     "Java launcher is current: " + jar + "(" + jar + ")",
                     "Java lib dir: " + libraryOption, "Java jar file: " + classPathOption,
                     "No class-data archive for this launcher and runtime: one is written when the "
                     "Java launcher ends",
                     "Option string: " + libraryOption, "Option string: " + classPathOption,
                     "Option string: -XstartOnFirstThread",
                     writing + "N",
                     "Option string: -Xshare:auto", "Option string: -Xlog:cds*=off",
                     "Class-data archive made: " + archive + " (" +
                         std::to_string(fs::file_size(archive)) + " bytes)",
                     "Java done!"}),
              Lines(lines.begin() + 12, lines.end()));
    EXPECT_FALSE(fs::exists(mBundle.updaterRecordPath()));
}

// The start folder typed relative is handed over as its full path, as the
// launcher resolved it against the folder it was started in.
TEST_F(LauncherProcessTest, UpdateNeededHandsOverWithTheStartFolderAsAFullPath) {
    mBundle.linkRuntime(kRuntimeVersion);
    mBundle.installJar(TestJar::Recording, mBundle.root() + "/typed dir");
    mServer.setResponse(kManifestPath, 200, manifest(kOtherHash, jarHash(TestJar::Recording)));

    ProcessResult result = runLauncher({"-psn_0_1", "--workDir", "typed dir", "--flag", "a b"});
    EXPECT_EQ(0, result.exitStatus) << result.err;
    ASSERT_TRUE(testing_support::waitForFile(mBundle.updaterRecordPath(), std::chrono::seconds(30)));

    std::string bundle = realPath(mBundle.bundlePath());
    EXPECT_EQ((Lines{"--nativePath", bundle, "--nativeStartupPath", bundle + "/Contents",
                     "--nativeExecutable", realPath(mBundle.executablePath()), "-psn_0_1",
                     "--workDir", realPath(mBundle.root() + "/typed dir"), "--flag", "a b"}),
              readLines(mBundle.updaterRecordPath()));
    Lines lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("We need to update!", lines.back());
    EXPECT_TRUE(contains(lines, "Native update needed"));
    EXPECT_FALSE(containsPrefix(lines, "Option string: "));
    EXPECT_FALSE(fs::exists(mBundle.javaRecordPath()));
}

// A launcher started again by the updater, however many hand-overs before,
// hands over the list of one: the three places once, then what the player
// typed.
TEST_F(LauncherProcessTest, HandOversNeverPileUpTheNativeArguments) {
    mBundle.linkRuntime(kRuntimeVersion);
    mBundle.installJar(TestJar::Recording, mBundle.appDataFolder());
    mServer.setResponse(kManifestPath, 200, manifest(kOtherHash, jarHash(TestJar::Recording)));
    const std::string bundle = realPath(mBundle.bundlePath());
    const Lines places = {"--nativePath", bundle, "--nativeStartupPath", bundle + "/Contents",
                          "--nativeExecutable", realPath(mBundle.executablePath())};
    const Lines typed = {"-psn_0_1", "--name", "a b"};
    Lines expected = places;
    expected.insert(expected.end(), typed.begin(), typed.end());

    Lines arguments = typed;
    for (int handOvers = 0; handOvers < 3; ++handOvers) {
        fs::remove(mBundle.updaterRecordPath());
        ProcessResult result = runLauncher(arguments);
        EXPECT_EQ(0, result.exitStatus) << handOvers << ": " << result.err;
        ASSERT_TRUE(testing_support::waitForFile(mBundle.updaterRecordPath(), std::chrono::seconds(30)));
        Lines record = readLines(mBundle.updaterRecordPath());
        EXPECT_EQ(expected, record) << handOvers;
        // The next start is the updater's restart: its own path, then its list.
        arguments = {mBundle.updaterExecutablePath()};
        arguments.insert(arguments.end(), record.begin(), record.end());
        fs::remove(mBundle.appDataFolder() + "/handovers.txt");
    }
}

// An updater that cannot be started: the player is told, and the installed
// game still runs where it can; nothing runs where nothing is installed.
TEST_F(LauncherProcessTest, HandOverThatFailsTellsThePlayerAndRunsWhatIsInstalled) {
    struct Case {
        const char* what;
        bool installed;
        bool javaRuns;
    };
    const Case cases[] = {
        {"installed game", true, true},
        {"nothing installed", false, false},
    };
    for (const Case& c : cases) {
        LauncherBundle bundle;
        ASSERT_TRUE(bundle.installed());
        // An updater whose Info.plist names no executable cannot start.
        std::string updater = bundle.contentsPath() + "/Orvanta Updater.app/Contents";
        fs::create_directories(updater + "/MacOS");
        ASSERT_TRUE(testing_support::writeFile(updater + "/Info.plist", "<plist></plist>"));
        if (c.installed) {
            bundle.linkRuntime(kRuntimeVersion);
            bundle.installJar(TestJar::Recording, bundle.appDataFolder());
        }
        mServer.setResponse(kManifestPath, 200, manifest(kOtherHash, jarHash(TestJar::Recording)));
        Lines env = bundle.environmentFor(mServer);
        ProcessResult result = testing_support::runProcess({bundle.executablePath()}, env,
                                                           bundle.root(), std::chrono::seconds(120));
        // A shown failure, also when the installed game ran after it.
        EXPECT_EQ(1, result.exitStatus) << c.what << ": " << result.err;
        EXPECT_EQ(Lines{kUpdaterStartFailed}, messageBoxLines(result.err)) << c.what;
        Lines lines = readLines(bundle.logPath());
        auto update = std::find(lines.begin(), lines.end(), "We need to update!");
        ASSERT_NE(lines.end(), update) << c.what;
        ASSERT_NE(lines.end(), update + 1) << c.what;
        EXPECT_EQ("Failed to start the updater: " + realPath(bundle.bundlePath()) +
                      "/Contents/Orvanta Updater.app",
                  update[1])
            << c.what;
        EXPECT_EQ(c.javaRuns, fs::exists(bundle.javaRecordPath())) << c.what;
        EXPECT_EQ(c.javaRuns, lines.back() == "Java done!") << c.what;
    }
}

// Without a manifest only an installed jar and runtime run; with less
// installed, the launcher's one short check hands over to the updater,
// which checks again in a window the player sees.
TEST_F(LauncherProcessTest, WithoutManifestRunsOnlyAnInstalledJarAndRuntime) {
    struct Case {
        const char* what;
        bool jar;
        bool runtime;
        bool javaRuns;
    };
    const Case cases[] = {
        {"jar and runtime", true, true, true},
        {"runtime only", false, true, false},
        {"jar only", true, false, false},
        {"nothing installed", false, false, false},
    };
    mServer.setConnectionMode(HttpsTestServer::ConnectionMode::CloseOnAccept);
    for (const Case& c : cases) {
        LauncherBundle bundle;
        ASSERT_TRUE(bundle.installed());
        bundle.installUpdaterStandIn();
        if (c.jar) bundle.installJar(TestJar::Recording, bundle.appDataFolder());
        if (c.runtime) bundle.linkRuntime(kRuntimeVersion);
        size_t before = mServer.connectionCount();

        Lines env = bundle.environmentFor(mServer);
        ProcessResult result = testing_support::runProcess({bundle.executablePath()}, env,
                                                           bundle.root(), std::chrono::seconds(120));
        // Both end with their job done: the game ran, or the hand-over was made.
        EXPECT_EQ(0, result.exitStatus) << c.what << ": " << result.err;
        EXPECT_EQ(1u, mServer.connectionCount() - before) << c.what;
        Lines lines = readLines(bundle.logPath());
        EXPECT_TRUE(contains(lines, "Failed to download config file")) << c.what;
        EXPECT_EQ(Lines{}, messageBoxLines(result.err)) << c.what;
        if (c.javaRuns) {
            // No argument begins with "--": main gets an empty array.
            EXPECT_EQ((Lines{"cwd=" + realPath(bundle.appDataFolder()),
                             "classpath=" + bundle.appDataFolder() + "/launcher.jar", "argc=0"}),
                      readLines(bundle.javaRecordPath()))
                << c.what;
            EXPECT_EQ("Java done!", lines.back()) << c.what;
            EXPECT_FALSE(fs::exists(bundle.updaterRecordPath())) << c.what;
        } else {
            EXPECT_EQ("No manifest yet; the updater checks again", lines.back()) << c.what;
            EXPECT_TRUE(testing_support::waitForFile(bundle.updaterRecordPath(), std::chrono::seconds(30)))
                << c.what;
            EXPECT_FALSE(fs::exists(bundle.javaRecordPath())) << c.what;
            EXPECT_FALSE(containsPrefix(lines, "Java lib dir: ")) << c.what;
        }
    }
}

TEST_F(LauncherProcessTest, UnwritableExecutableShowsOnlyTheDiskImageMessage) {
    mBundle.linkRuntime(kRuntimeVersion);
    mBundle.installJar(TestJar::Recording, mBundle.appDataFolder());
    mServer.setResponse(kManifestPath, 200, currentManifest(jarHash(TestJar::Recording)));

    Lines prefix;
    if (geteuid() == 0) {
        // Root may write anything: run as nobody, with the bundle owned by
        // root and only the home folders given to nobody.
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not available";
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        chmod(mBundle.root().c_str(), 0755);
        for (const std::string& path : {mBundle.homePath(), mBundle.dataHome(),
                                        mBundle.appDataFolder(),
                                        mBundle.appDataFolder() + "/launcher.jar"}) {
            ASSERT_EQ(0, chown(path.c_str(), 65534, 65534)) << path;
        }
    } else {
        chmod(mBundle.executablePath().c_str(), 0555);
    }

    ProcessResult result = runLauncher({"--workDir", mBundle.appDataFolder()}, prefix);
    EXPECT_EQ(255, result.exitStatus) << result.err;
    EXPECT_EQ(Lines{kDiskImage}, messageBoxLines(result.err)) << result.err;
    EXPECT_EQ(0u, mServer.connectionCount());
    Lines lines = log();
    EXPECT_EQ(12u, lines.size());
    if (!lines.empty()) {
        EXPECT_EQ("x64: 1", lines.back());
    }
    EXPECT_FALSE(fs::exists(mBundle.javaRecordPath()));
}

// A document that is not a manifest (a captive portal's page, a value of the
// wrong type) counts as none, says why in the log, and the installed game
// runs.
TEST_F(LauncherProcessTest, DocumentThatIsNoManifestLogsWhyAndRunsTheInstalledGame) {
    mBundle.linkRuntime(kRuntimeVersion);
    mBundle.installJar(TestJar::Recording, mBundle.appDataFolder());
    struct Case {
        std::string body;
        std::string line;
    };
    const Case cases[] = {
        {"<html><body>Please sign in</body></html>",
         "The manifest is not JSON: line 1, column 1: Syntax error: value, object or array expected."},
        {"{\"osx\": {\"apphash\": \"" + kOtherHash + "\", \"applink\": 404}}",
         "The manifest's field \"osx/applink\" is a number, not a text"},
    };
    for (const Case& c : cases) {
        fs::remove(mBundle.javaRecordPath());
        mServer.setResponse(kManifestPath, 200, c.body);
        ProcessResult result = runLauncher({});
        EXPECT_EQ(0, result.exitStatus) << c.line << ": " << result.err;
        Lines lines = log();
        EXPECT_TRUE(contains(lines, c.line)) << testing::PrintToString(lines);
        EXPECT_FALSE(contains(lines, "We need to update!")) << c.line;
        EXPECT_TRUE(fs::exists(mBundle.javaRecordPath())) << c.line;
        EXPECT_EQ(Lines{}, messageBoxLines(result.err)) << c.line;
    }
}

// A data folder the launcher cannot use is the player's to mend: it is
// named in its own message, before anything is fetched or written. Runs as
// a user without a passwd entry where it must (as root).
TEST_F(LauncherProcessTest, DataFolderThatCannotBeUsedIsReportedAsSuch) {
    mBundle.linkRuntime(kRuntimeVersion);
    mServer.setResponse(kManifestPath, 200, currentManifest(""));
    const std::string noHome = "Orvanta updater: Unable to start Orvanta: no home folder was found for this user.";
    const std::string unwritable = "Orvanta updater: Unable to start Orvanta: its data folder \"" +
                                   mBundle.appDataFolder() +
                                   "\" cannot be written. Please check its permissions.";
    struct Case {
        const char* what;
        const char* home;  // nullptr: unset
        bool dataHome;     // XDG_DATA_HOME set
        bool unknownUser;  // a user id without a passwd entry
        std::string message;
    };
    const Case cases[] = {
        {"an unwritable data folder", "home", true, false, unwritable},
        {"no HOME and no passwd entry", nullptr, false, true, noHome},
        {"a relative HOME and no passwd entry", "home", false, true, noHome},
    };
    fs::create_directories(mBundle.appDataFolder());
    for (const Case& c : cases) {
        Lines prefix;
        if (geteuid() == 0) {
            if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not available";
            const std::string user = c.unknownUser ? "54321" : "65534";
            prefix = {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"};
            chmod(mBundle.root().c_str(), 0755);
            // The bundle must be the player's to write.
            ASSERT_EQ(0, testing_support::runCommand("chown -R " + user + ":" + user + " " +
                                                     testing_support::shellQuote(mBundle.bundlePath())));
        } else if (c.unknownUser) {
            continue;  // only root can be a user without a passwd entry
        } else {
            chmod(mBundle.appDataFolder().c_str(), 0555);
        }
        Lines env;
        for (const std::string& entry : mBundle.environmentFor(mServer)) {
            if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0) continue;
            env.push_back(entry);
        }
        if (c.home != nullptr) env.push_back(std::string("HOME=") + c.home);
        if (c.dataHome) env.push_back("XDG_DATA_HOME=" + mBundle.dataHome());
        Lines argv = prefix;
        argv.push_back(mBundle.executablePath());
        ProcessResult result =
            testing_support::runProcess(argv, env, mBundle.root(), std::chrono::seconds(120));
        chmod(mBundle.appDataFolder().c_str(), 0755);
        EXPECT_EQ(2, result.exitStatus) << c.what << ": " << result.err;
        EXPECT_EQ(Lines{c.message}, messageBoxLines(result.err)) << c.what;
        EXPECT_FALSE(fs::exists(mBundle.logPath())) << c.what;
        EXPECT_FALSE(fs::exists(mBundle.root() + "/home/.local")) << c.what;
        EXPECT_EQ(0u, mServer.connectionCount()) << c.what;
    }
}

TEST_F(LauncherProcessTest, WorkDirThatIsAFileShowsTheStartDirectoryMessage) {
    mBundle.linkRuntime(kRuntimeVersion);
    std::string file = mBundle.root() + "/a file";
    ASSERT_TRUE(testing_support::writeFile(file, "not a folder"));
    // The manifest names no launcher hash, so the missing jar needs no update.
    mServer.setResponse(kManifestPath, 200, currentManifest(""));

    ProcessResult result = runLauncher({"--workDir", file});
    EXPECT_EQ(2, result.exitStatus);
    EXPECT_EQ(Lines{"Orvanta updater: Cannot start Orvanta in \"" + realPath(file) +
                    "\": the specified path is not a valid directory."},
              messageBoxLines(result.err))
        << result.err;
    EXPECT_FALSE(containsPrefix(log(), "Java lib dir: "));
    EXPECT_FALSE(fs::exists(mBundle.javaRecordPath()));
}

// Failures of the in-process start: the last log line, the exit status,
// what the virtual machine printed and the one message the player sees.
TEST_F(LauncherProcessTest, InProcessStartFailures) {
    struct Case {
        const char* what;
        bool libraryPresent;
        TestJar jar;
        std::string lastLine;
        int exitStatus;
        std::string stderrHolds;
        std::string message;
    };
    const Case cases[] = {
        {"no runtime library", false, TestJar::Recording, "Failed to open library: ", 1, "",
         kRuntimeStartFailed},
        {"no main class", true, TestJar::WithoutMainClass,
         "Main class net.orvanta.launcher.Main not found", 1, "net/orvanta/launcher/Main",
         kGameLauncherStartFailed},
        {"no static main", true, TestJar::WithoutMainMethod, "Cant't find main() method", 255,
         "NoSuchMethodError", kGameLauncherStartFailed},
    };
    for (const Case& c : cases) {
        LauncherBundle bundle;
        ASSERT_TRUE(bundle.installed());
        if (c.libraryPresent) {
            bundle.linkRuntime(kRuntimeVersion);
        } else {
            bundle.emptyRuntime(kRuntimeVersion);
        }
        bundle.installJar(c.jar, bundle.appDataFolder());
        mServer.setResponse(kManifestPath, 200,
                            manifest(testing_support::sha1OfFile(bundle.executablePath()),
                                     jarHash(c.jar)));
        Lines env = bundle.environmentFor(mServer);
        ProcessResult result = testing_support::runProcess({bundle.executablePath(), "--go"}, env,
                                                           bundle.root(), std::chrono::seconds(120));
        EXPECT_EQ(c.exitStatus, result.exitStatus) << c.what << ": " << result.err;
        Lines lines = readLines(bundle.logPath());
        ASSERT_FALSE(lines.empty()) << c.what;
        std::string lastLine = c.lastLine;
        if (!c.libraryPresent) lastLine += runtimeHome(bundle) + "/lib/server/libjvm.so";
        EXPECT_EQ(lastLine, lines.back()) << c.what;
        EXPECT_NE(std::string::npos, result.err.find(c.stderrHolds)) << c.what << ": " << result.err;
        EXPECT_EQ(Lines{c.message}, messageBoxLines(result.err)) << c.what;
        EXPECT_EQ(c.libraryPresent, containsPrefix(lines, "Java lib dir: ")) << c.what;
        EXPECT_FALSE(contains(lines, "Java done!")) << c.what;
        EXPECT_FALSE(fs::exists(bundle.javaRecordPath())) << c.what;
    }
}

TEST_F(LauncherProcessTest, SecondStartTruncatesTheLog) {
    mBundle.emptyRuntime(kRuntimeVersion);
    mBundle.installJar(TestJar::Recording, mBundle.appDataFolder());
    mServer.setResponse(kManifestPath, 200, currentManifest(jarHash(TestJar::Recording)));
    ASSERT_TRUE(testing_support::writeFile(mBundle.logPath(), "a line of an older run\n"));

    runLauncher({});
    std::string first = testing_support::readFile(mBundle.logPath());
    runLauncher({});
    std::string second = testing_support::readFile(mBundle.logPath());

    EXPECT_EQ(first, second);
    EXPECT_EQ(0u, second.rfind("\xEF\xBB\xBFNative Launcher Version: 272\n", 0));
    EXPECT_EQ(std::string::npos, second.find("older run"));
    EXPECT_EQ(std::string::npos, second.find("\xEF\xBB\xBF", 3));
    EXPECT_EQ(std::string::npos, second.find("Native Launcher Version", 10));
}

// An update that never takes: after three hand-overs within ten minutes the
// launcher tells the player and runs what is installed; a start of the Java
// launcher opens the way to the updater again.
TEST_F(LauncherProcessTest, ThreeFruitlessHandOversStopTheLoop) {
    mBundle.linkRuntime(kRuntimeVersion);
    mBundle.installJar(TestJar::Recording, mBundle.appDataFolder());
    mServer.setResponse(kManifestPath, 200, manifest(kOtherHash, jarHash(TestJar::Recording)));
    const std::string kUpdateFailed = "Orvanta updater: Unable to update the Orvanta Native Launcher";

    for (int start = 1; start <= 5; ++start) {
        fs::remove(mBundle.updaterRecordPath());
        fs::remove(mBundle.javaRecordPath());
        ProcessResult result = runLauncher({});
        // Starts 1 to 3 and, after the Java launcher ran at start 4, start 5.
        const bool handsOver = start != 4;
        EXPECT_EQ(handsOver ? 0 : 1, result.exitStatus) << start << ": " << result.err;
        Lines lines = log();
        if (handsOver) {
            EXPECT_TRUE(testing_support::waitForFile(mBundle.updaterRecordPath(), std::chrono::seconds(30))) << start;
            EXPECT_EQ(Lines{}, messageBoxLines(result.err)) << start;
            EXPECT_FALSE(fs::exists(mBundle.javaRecordPath())) << start;
        } else {
            EXPECT_TRUE(contains(lines, "Not handing over to the updater again: 3 hand-overs within 10 minutes "
                                        "brought no start of the Java launcher"))
                << start;
            EXPECT_FALSE(contains(lines, "We need to update!")) << start;
            EXPECT_EQ(Lines{kUpdateFailed}, messageBoxLines(result.err)) << start;
            EXPECT_TRUE(fs::exists(mBundle.javaRecordPath())) << start << ": the installed game runs";
            EXPECT_FALSE(fs::exists(mBundle.updaterRecordPath())) << start;
        }
    }
}

// A manifest host that never answers, or answers a byte at a time, delays
// an installed game only by the launcher's limits: the log says which limit
// ended the fetch, with the launcher's own value. The delay is printed.
TEST_F(LauncherProcessTest, HangingManifestHostDelaysTheInstalledGameOnlyByTheLimits) {
    using Clock = std::chrono::steady_clock;
    constexpr ManifestFetchLimits limits = ManifestFetchLimits::launcher();
    testing_support::BlackHoleListener blackHole;
    ASSERT_NE(0, blackHole.port());
    mServer.setResponse(kManifestPath, testing_support::Response::trickling(
                                           currentManifest(jarHash(TestJar::Recording)),
                                           std::chrono::milliseconds(1000)));
    struct Case {
        const char* what;
        std::string host;
        std::string limitText;
    };
    const Case cases[] = {
        {"black-holed host", blackHole.hostAndPort(),
         "connection set-up took longer than " + std::to_string(limits.connectMs) + " ms"},
        {"trickling host", mServer.hostAndPort(),
         "whole try took longer than " + std::to_string(limits.tryMs) + " ms"},
    };
    for (const Case& c : cases) {
        LauncherBundle bundle;
        ASSERT_TRUE(bundle.installed());
        bundle.installJar(TestJar::Recording, bundle.appDataFolder());
        bundle.linkRuntime(kRuntimeVersion);
        Lines env = bundle.environment(
            {"ORVANTA_MANIFEST_HOST=" + c.host, "ORVANTA_CA_BUNDLE=" + mServer.caBundlePath()});
        Clock::time_point start = Clock::now();
        ProcessResult result = testing_support::runProcess({bundle.executablePath()}, env,
                                                           bundle.root(), std::chrono::seconds(60));
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        std::cout << c.what << ": the installed game ran after " << elapsed.count() << " ms\n";
        EXPECT_FALSE(result.timedOut) << c.what;
        EXPECT_EQ(0, result.exitStatus) << c.what << ": " << result.err;
        EXPECT_EQ(Lines{}, messageBoxLines(result.err)) << c.what;
        EXPECT_TRUE(fs::exists(bundle.javaRecordPath())) << c.what;
        Lines lines = readLines(bundle.logPath());
        std::string prefix = "Manifest fetch failed: https://" + c.host + kManifestPath + ": ";
        auto reason = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        if (reason == lines.end()) {
            ADD_FAILURE() << c.what << ": no line begins with " << prefix;
            continue;
        }
        EXPECT_NE(std::string::npos, reason->find(c.limitText)) << c.what << ": " << *reason;
    }
}

// With nothing runnable, a failed check hands over like an update does, and
// the loop guard holds: the fourth start within ten minutes tells the player.
TEST_F(LauncherProcessTest, FirstInstallWithoutManifestHandsOverAtMostThreeTimes) {
    mServer.setConnectionMode(HttpsTestServer::ConnectionMode::CloseOnAccept);
    for (int start = 1; start <= 4; ++start) {
        fs::remove(mBundle.updaterRecordPath());
        ProcessResult result = runLauncher({});
        // A hand-over made is the job done; the message at the fourth is not.
        EXPECT_EQ(start <= 3 ? 0 : 1, result.exitStatus) << start << ": " << result.err;
        if (start <= 3) {
            EXPECT_TRUE(testing_support::waitForFile(mBundle.updaterRecordPath(), std::chrono::seconds(30)))
                << start;
            EXPECT_EQ(Lines{}, messageBoxLines(result.err)) << start;
        } else {
            EXPECT_EQ(Lines{kDownloadFailed}, messageBoxLines(result.err)) << start;
            EXPECT_FALSE(fs::exists(mBundle.updaterRecordPath())) << start;
        }
    }
    EXPECT_FALSE(fs::exists(mBundle.javaRecordPath()));
}

// The helper mode's variable, set by the player or inherited, does not
// make a helper: the launcher starts the game and says it ignored it.
TEST_F(LauncherProcessTest, TheHelperVariableAloneIsIgnoredAndTheGameStarts) {
    mBundle.linkRuntime(kRuntimeVersion);
    mBundle.installJar(TestJar::Recording, mBundle.appDataFolder());
    mServer.setResponse(kManifestPath, 200, currentManifest(jarHash(TestJar::Recording)));
    for (const char* value : {"1", "0123456789abcdef0123456789abcdef"}) {
        fs::remove(mBundle.javaRecordPath());
        ProcessResult result = runLauncher({}, {}, {std::string("ORVANTA_URL_HELPER=") + value});
        EXPECT_EQ(0, result.exitStatus) << value << ": " << result.err;
        EXPECT_TRUE(fs::exists(mBundle.javaRecordPath())) << value;
        const Lines lines = log();
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(),
                                "ORVANTA_URL_HELPER is set, but this process was not started as a URL helper: "
                                "the variable is ignored"))
            << value;
    }
}

// Whatever sits at the log's or a state file's name (a link to an outside
// file or to /dev/zero, a dangling link, a FIFO, a second name of an
// outside file): the start never hangs, the game starts, the outside file
// keeps its bytes, and a log is a new regular file.
TEST_F(LauncherProcessTest, HostileFilesAtOurNamesNeitherHangNorLeakOut) {
    mBundle.linkRuntime(kRuntimeVersion);
    mBundle.installJar(TestJar::Recording, mBundle.appDataFolder());
    mServer.setResponse(kManifestPath, 200, currentManifest(jarHash(TestJar::Recording)));
    testing_support::TempDir outsideDir;
    const std::string outside = outsideDir.file("outside.txt");
    for (const char* name : {"nativelog.txt", "handovers.txt", "javastart.pending"}) {
        for (testing_support::Hostile kind : testing_support::allHostileEntries()) {
            const std::string what = std::string(name) + " " + describe(kind);
            ASSERT_TRUE(testing_support::writeFile(outside, "1\n2\n3\n"));
            const std::string path = mBundle.appDataFolder() + "/" + name;
            fs::remove(path);
            fs::remove(mBundle.javaRecordPath());
            ASSERT_TRUE(testing_support::makeHostileEntry(kind, path, outside)) << what;
            ProcessResult result = runLauncher({});
            EXPECT_EQ(0, result.exitStatus) << what << ": " << result.err;
            EXPECT_TRUE(fs::exists(mBundle.javaRecordPath())) << what << ": the game started";
            EXPECT_EQ("1\n2\n3\n", testing_support::readFile(outside)) << what;
            if (std::string(name) == "nativelog.txt") {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << what;
                EXPECT_TRUE(contains(log(), "Java done!")) << what;
            }
            fs::remove(path);
        }
    }
}

}  // namespace
