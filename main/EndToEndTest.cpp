// Whole journeys of a player: the installed launcher and updater started as
// real processes from a temporary bundle, against the demo server's folder
// serving on loopback (the manifest, an LZMA launcher archive, a zip of a
// newer bundle), with this machine's JDK as the installed runtime and a
// test Java launcher that records what it was given. Each journey runs to
// its end: the launcher the player started, the updater it hands over to,
// and the launcher that the updater starts again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "main/ExitStatus.h"
#include "testing/ArchiveBuilders.h"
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
using testing_support::Response;
using testing_support::TestJar;
using testing_support::contains;
using testing_support::indented;
using testing_support::kManifestPath;
using testing_support::messageBoxLines;
using testing_support::processesBelow;
using testing_support::readLines;
using testing_support::realPath;
using Lines = std::vector<std::string>;

const std::string kJarPath = "/files/launcher.jar.lzma";
const std::string kBundlePath = "/files/Orvanta.zip";
const std::string kVersion = "17";
// A SHA-1 that nothing installed or served has.
const std::string kOtherHash = "de9f2c7fd25e1b3afad3e85a0bd17d9b100db4b3";
const std::chrono::seconds kJourneyTime(120);

const std::string kBox = "Orvanta updater: ";
const std::string kDownloadFailed = kBox + "Unable to download Orvanta. Please try again later.";
const std::string kGameLauncherFailed = kBox + "Unable to update the Orvanta Game Launcher";
const std::string kNativeLauncherFailed = kBox + "Unable to update the Orvanta Native Launcher";

std::string sha1(const std::string& path) { return testing_support::sha1OfFile(path); }

// How the processes of a journey after the first ended.
std::string adopted(const std::vector<testing_support::EndedProcess>& ended) {
    return "the journey's processes that the test adopted:\n" + testing_support::describe(ended);
}

// Whether the expected lines appear in the log in this order, with any
// other lines between them.
::testing::AssertionResult inOrder(const Lines& log, const Lines& expected) {
    auto at = log.begin();
    for (const std::string& line : expected) {
        at = std::find(at, log.end(), line);
        if (at == log.end()) {
            return ::testing::AssertionFailure() << "missing, or out of order: \"" << line
                                                 << "\" in the log:" << indented(log);
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// A gate a server thread waits at until the test opens it (bounded, so
// that no server thread can hang). Shared with the server's responses, so
// that it outlives a thread still leaving it.
class Gate {
public:
    void waitOpen() {
        std::unique_lock<std::mutex> lock(mMutex);
        mReached = true;
        mChanged.notify_all();
        mChanged.wait_for(lock, std::chrono::seconds(60), [&] { return mOpen; });
    }
    bool waitReached(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return mReached; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mReached = false;
    bool mOpen = false;
};

// The response, held before the chunk of that index until the gate opens.
Response heldAt(Response response, size_t chunk, const std::shared_ptr<Gate>& gate) {
    response.beforeChunk = [gate, chunk](size_t index) {
        if (index == chunk) gate->waitOpen();
    };
    return response;
}

// What a journey left behind.
struct Journey {
    ProcessResult first;  // the launcher the player started
    Lines firstLog;       // its nativelog.txt, read before the updater went on
    bool ended = false;   // every process of the journey ended in time
    // How its processes after the first ended (all were adopted by the test).
    std::vector<testing_support::EndedProcess> processes;
    std::string out;      // standard output of every process of the journey
    std::string err;      // standard error of every process of the journey
};

// One installation of the bundle with a demo server of its own, for one
// journey (or a few in a row). Ends whatever of its processes still runs.
// Each program of a journey starts the next detached, through a helper
// that ends at once, so the World adopts each of them (DescendantReaper):
// the journey has ended when the test process has no child left. One World
// at a time.
class World {
public:
    World() {
        fs::create_directories(site() + "/ov");
        fs::create_directories(site() + "/files");
        mServer.setDocumentRoot(site());
    }
    ~World() {
        for (pid_t pid : processesBelow(mBundle.root())) kill(pid, SIGKILL);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    ::testing::AssertionResult ready() const {
        if (!mBundle.installed()) return ::testing::AssertionFailure() << "cmake --install failed";
        if (!fs::is_regular_file(updaterExecutable()))
            return ::testing::AssertionFailure() << "no updater at " << updaterExecutable();
        if (mServer.port() == 0) return ::testing::AssertionFailure() << "no server";
        return ::testing::AssertionSuccess();
    }

    LauncherBundle& bundle() { return mBundle; }
    // Waits until every process of the journey has ended; false after the
    // time-out.
    bool waitForJourneyEnd(std::chrono::milliseconds timeout) {
        return mReaper.waitForAll(timeout);
    }
    // How the journey's adopted processes ended, since the last call.
    std::vector<testing_support::EndedProcess> takeEnded() { return mReaper.takeEnded(); }
    HttpsTestServer& server() { return mServer; }
    std::string site() const { return mBundle.root() + "/site"; }
    std::string updaterExecutable() const {
        return mBundle.contentsPath() + "/Orvanta Updater.app/Contents/MacOS/nativeUpdater";
    }
    std::string installedJar() const { return mBundle.appDataFolder() + "/launcher.jar"; }
    std::string runtimeFolder() const { return mBundle.contentsPath() + "/runtime/jre-x64/" + kVersion; }
    std::string manifestUrl() const { return mServer.url(kManifestPath); }
    std::string bundleRealPath() const { return realPath(mBundle.bundlePath()); }

    // The installed game: the runtime linked to this machine's JDK and the
    // given launcher archive.
    void installGame(TestJar jar) {
        mBundle.linkRuntime(kVersion);
        mBundle.installJar(jar, mBundle.appDataFolder());
    }

    // Publishes the test archive as the site's LZMA launcher archive; its
    // SHA-1 as downloaded.
    std::string publishJar(TestJar jar) {
        std::string target = site() + kJarPath;
        EXPECT_EQ(0, testing_support::runCommand("xz --format=lzma -c '" +
                                                 testing_support::testJarPath(jar) + "' > '" +
                                                 target + "'"));
        return sha1(target);
    }
    // Publishes bytes under a path of the site; their SHA-1.
    std::string publish(const std::string& path, const std::string& bytes) {
        EXPECT_TRUE(testing_support::writeFile(site() + path, bytes));
        return sha1(site() + path);
    }

    // Publishes a zip of a newer bundle: the installed one with a build note
    // in its launcher (so that its SHA-1 differs; without withNote the same
    // launcher) and a runtime of its own. The new launcher's SHA-1.
    std::string publishNewerBundle(bool withNote = true) {
        std::string newer = mBundle.root() + "/newer/Orvanta.app";
        fs::create_directories(newer);
        fs::copy(mBundle.bundlePath(), newer,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove_all(newer + "/Contents/runtime");
        fs::create_directories(newer + "/Contents/runtime/jre-x64");
        fs::copy(ORVANTA_TEST_RUNTIME, newer + "/Contents/runtime/jre-x64/" + kVersion,
                 fs::copy_options::recursive);
        std::string note = mBundle.root() + "/newer/note";
        EXPECT_TRUE(testing_support::writeFile(note, "Orvanta test build 273\n"));
        std::string launcher = newer + "/Contents/MacOS/launcher";
        if (withNote) {
            EXPECT_EQ(0, testing_support::runCommand("objcopy --add-section .orvanta_build='" + note +
                                                     "' '" + launcher + "'"));
        }
        EXPECT_EQ(0, testing_support::runCommand("cd '" + newer + "' && zip -1 -qry '" + site() +
                                                 kBundlePath + "' Contents"));
        return sha1(launcher);
    }

    struct Manifest {
        std::string appHash;       // "" for the installed launcher's
        std::string downloadHash;  // "" for none (apphash is expected then)
        std::string jarHash;       // "java" / "sha1"
        std::string jarArchiveHash;
    };
    void serveManifest(const Manifest& m) {
        std::string appHash = m.appHash.empty() ? sha1(mBundle.executablePath()) : m.appHash;
        std::string download =
            m.downloadHash.empty() ? "" : ", \"downloadhash\": \"" + m.downloadHash + "\"";
        std::string text =
            "{\"java\": {\"sha1\": \"" + m.jarHash + "\", \"lzma\": {\"url\": \"" +
            mServer.url(kJarPath) + "\", \"sha1\": \"" + m.jarArchiveHash + "\"}},\n \"osx\": " +
            "{\"apphash\": \"" + appHash + "\", \"applink\": \"" + mServer.url(kBundlePath) + "\"" +
            download + ", \"64\": {\"jre\": {\"version\": \"" + kVersion + "\"}}}}\n";
        EXPECT_TRUE(testing_support::writeFile(site() + kManifestPath, text));
    }

    // Starts the launcher as the player does and waits for the journey's
    // end. With holdUpdater, the updater's manifest request waits until the
    // first launcher's log has been read, since the restart replaces it.
    // duringJourney, when given, runs once the first launcher has ended.
    // firstStatus: the exit status the first launcher must end with.
    Journey play(const Lines& arguments, bool holdUpdater,
                 const std::function<void()>& duringJourney = {}, int firstStatus = 0) {
        Journey journey;
        auto gate = std::make_shared<Gate>();
        if (holdUpdater) {
            const std::string manifest = testing_support::readFile(site() + kManifestPath);
            Response held = heldAt(Response::text(200, manifest), 0, gate);
            // The server counts requests since it began: earlier journeys'
            // come first in the sequence.
            std::vector<Response> sequence(mServer.requestCount(kManifestPath) + 1,
                                           Response::fromFile(site() + kManifestPath));
            sequence.push_back(held);
            mServer.setResponseSequence(kManifestPath, sequence);
        }
        std::string out = mBundle.root() + "/journey-out.txt";
        std::string err = mBundle.root() + "/journey-err.txt";
        // Every process of the journey inherits these two files.
        Lines argv = {"/bin/sh", "-c", "out=$1 err=$2; shift 2; exec \"$@\" >\"$out\" 2>\"$err\"",
                      "sh", out, err, mBundle.executablePath()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Lines env = mBundle.environmentFor(mServer);
        journey.first = testing_support::runProcess(argv, env, mBundle.root(), kJourneyTime);
        journey.firstLog = readLines(mBundle.logPath());
        gate->open();
        if (duringJourney) duringJourney();
        journey.ended = waitForJourneyEnd(kJourneyTime);
        journey.processes = mReaper.takeEnded();
        journey.out = testing_support::readFile(out);
        journey.err = testing_support::readFile(err);
        if (holdUpdater) mServer.setResponseSequence(kManifestPath, {});
        EXPECT_TRUE(journey.first.started);
        EXPECT_FALSE(journey.first.timedOut);
        EXPECT_EQ(firstStatus, journey.first.exitStatus) << journey.err;
        EXPECT_TRUE(journey.ended) << "the journey did not end in time\n"
                                   << adopted(journey.processes);
        return journey;
    }

    Lines nativeLog() const { return readLines(mBundle.logPath()); }
    Lines updaterLog() const { return readLines(mBundle.appDataFolder() + "/updaterlog.txt"); }
    Lines javaRecord() const { return readLines(mBundle.javaRecordPath()); }

    // Nothing but what an installation keeps: no download, no staging
    // folder, no moved-aside piece, beside the bundle or in the data folder.
    void expectNoLeftovers(const std::set<std::string>& alsoBesideTheBundle = {}) const {
        std::set<std::string> expected = {"Orvanta.app", "home", "data", "site",
                                          "journey-out.txt", "journey-err.txt"};
        expected.insert(alsoBesideTheBundle.begin(), alsoBesideTheBundle.end());
        if (fs::exists(mBundle.javaRecordPath())) expected.insert("java-record.txt");
        EXPECT_EQ(expected, entries(mBundle.root())) << "beside the bundle";
        EXPECT_EQ(std::set<std::string>{"Contents"}, entries(mBundle.bundlePath())) << "in the bundle";
        for (const std::string& name : entries(mBundle.appDataFolder())) {
            // handovers.txt: the launcher's count of hand-overs (update loops);
            // keptmanifest.json: the last manifest used, for the next fetch;
            // classdata-*.jsa: the class-data archive of the installed jar.
            bool archive = name.rfind("classdata-", 0) == 0 && name.size() > 4 &&
                           name.compare(name.size() - 4, 4, ".jsa") == 0;
            EXPECT_TRUE(name == "launcher.jar" || name == "nativelog.txt" ||
                        name == "updaterlog.txt" || name == "handovers.txt" ||
                        name == "keptmanifest.json" || archive)
                << "left in the data folder: " << name;
        }
    }

private:
    static std::set<std::string> entries(const std::string& folder) {
        std::set<std::string> names;
        std::error_code error;
        for (const fs::directory_entry& e : fs::directory_iterator(folder, error))
            names.insert(e.path().filename().string());
        return names;
    }

    LauncherBundle mBundle;
    HttpsTestServer mServer;
    // Last: what is left of a journey ends before the server and the folder.
    testing_support::DescendantReaper mReaper;
};

std::string jarHash(TestJar jar) { return sha1(testing_support::testJarPath(jar)); }

// A journey with a restart: the updater and the launcher it started again
// both ended of themselves with status 0, as did anything else of it.
::testing::AssertionResult restartEnded(const Journey& j) {
    bool updater = false;
    bool launcher = false;
    for (const testing_support::EndedProcess& e : j.processes) {
        if (!WIFEXITED(e.status) || WEXITSTATUS(e.status) != 0)
            return ::testing::AssertionFailure() << adopted(j.processes);
        updater = updater || e.name == "nativeUpdater";
        launcher = launcher || e.name == "launcher";
    }
    if (!updater || !launcher) return ::testing::AssertionFailure() << adopted(j.processes);
    return ::testing::AssertionSuccess();
}

// A first install (no launcher.jar) and an update of an older one: the
// hand-over, the download, the installation, the restart, and the new Java
// launcher running in the launcher's process.
TEST(EndToEndTest, LauncherArchiveIsInstalledAndThenRuns) {
    struct Case {
        const char* what;
        bool installed;
        std::string installedHash;
    };
    const Case cases[] = {{"first install", false, ""},
                          {"update", true, jarHash(TestJar::WithoutMainClass)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        ASSERT_TRUE(w.ready());
        if (c.installed) {
            w.installGame(TestJar::WithoutMainClass);
        } else {
            w.bundle().linkRuntime(kVersion);
        }
        const std::string jar = jarHash(TestJar::Recording);
        w.serveManifest({"", "", jar, w.publishJar(TestJar::Recording)});

        Journey j = w.play({"--username", "Player One"}, true);
        EXPECT_TRUE(restartEnded(j));
        const std::string url = "LauncherConfiguration from: " + w.manifestUrl();
        EXPECT_TRUE(inOrder(j.firstLog, {"Java Launcher hash: " + c.installedHash, url,
                                         "Native launcher is current",
                                         "We need to update the java launcher!",
                                         "We need to update!"}));
        EXPECT_EQ("We need to update!", j.firstLog.back());
        EXPECT_TRUE(inOrder(w.updaterLog(),
                            {"Java Launcher hash: " + c.installedHash, url, "Downloaded config",
                             "Native launcher is current", "We need to update the java launcher!",
                             "Game launcher outdated!", "Hash should be " + jar,
                             "Check to see if we can run the launcher", "Installing java launcher",
                             "Unpacking launcher", "Starting application: " + w.bundleRealPath()}));
        Lines restarted = w.nativeLog();
        EXPECT_TRUE(inOrder(restarted, {"Java Launcher hash: " + jar, url, "Native launcher is current",
                                        "Java launcher is current: " + jar + "(" + jar + ")",
                                        "Java done!"}))
            << adopted(j.processes) << "\nstandard error:\n" << j.err;
        EXPECT_EQ("Java done!", restarted.back());
        EXPECT_FALSE(contains(restarted, "We need to update!"));

        Lines record = w.javaRecord();
        EXPECT_TRUE(inOrder(record, {"cwd=" + realPath(w.bundle().appDataFolder()), "arg=--username",
                                     "arg=Player One"}));
        EXPECT_EQ(jar, sha1(w.installedJar()));
        EXPECT_EQ(Lines{}, messageBoxLines(j.err)) << j.err;
        EXPECT_EQ(1u, w.server().requestCount(kJarPath));
        EXPECT_EQ(3u, w.server().requestCount(kManifestPath));
        w.expectNoLeftovers();
    }
}

// The bundle replaced by a newer one, whose launcher is the one that runs
// the Java launcher after the restart; with no launcher.jar installed yet,
// the same run installs it too.
TEST(EndToEndTest, SelfUpdateRestartsIntoTheNewLauncher) {
    struct Case {
        const char* what;
        bool jarInstalled;
    };
    const Case cases[] = {{"bundle outdated", true}, {"bundle outdated, no launcher.jar", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        ASSERT_TRUE(w.ready());
        w.bundle().linkRuntime(kVersion);
        const std::string jar = jarHash(TestJar::Recording);
        std::string archiveHash;
        if (c.jarInstalled) {
            w.bundle().installJar(TestJar::Recording, w.bundle().appDataFolder());
        } else {
            archiveHash = w.publishJar(TestJar::Recording);
        }
        const std::string oldHash = sha1(w.bundle().executablePath());
        const std::string newHash = w.publishNewerBundle();
        ASSERT_NE(oldHash, newHash);
        w.serveManifest({newHash, sha1(w.site() + kBundlePath), jar, archiveHash});

        Journey j = w.play({"--username", "Player"}, true);
        EXPECT_TRUE(restartEnded(j));
        EXPECT_TRUE(inOrder(j.firstLog, {"Application Hash: " + oldHash, "Native update needed",
                                         "We need to update!"}));
        Lines expected = {"Application Hash: " + oldHash, "Downloaded config",
                          "Native update needed", "Native launcher outdated!",
                          "Hash should be " + newHash};
        if (!c.jarInstalled) {
            expected.insert(expected.end(), {"Game launcher outdated!", "Hash should be " + jar});
        }
        expected.push_back("Check to see if we can run the launcher");
        expected.push_back("Installed the new application bundle in " + w.bundleRealPath());
        if (!c.jarInstalled) expected.push_back("Installing java launcher");
        expected.push_back("Starting application: " + w.bundleRealPath());
        EXPECT_TRUE(inOrder(w.updaterLog(), expected));
        Lines restarted = w.nativeLog();
        EXPECT_TRUE(inOrder(restarted, {"Application Hash: " + newHash, "Native launcher is current",
                                        "Java launcher is current: " + jar + "(" + jar + ")",
                                        "Java done!"}))
            << adopted(j.processes) << "\nstandard error:\n" << j.err;
        EXPECT_EQ("Java done!", restarted.back());

        EXPECT_EQ(newHash, sha1(w.bundle().executablePath()));
        EXPECT_EQ(jar, sha1(w.installedJar()));
        // The runtime is the one the new bundle brought, and it ran the game.
        EXPECT_FALSE(fs::is_symlink(w.runtimeFolder()));
        EXPECT_TRUE(fs::is_regular_file(w.runtimeFolder() + "/lib/server/libjvm.so"));
        EXPECT_TRUE(inOrder(w.javaRecord(), {"arg=--username", "arg=Player"}));
        EXPECT_TRUE(fs::is_regular_file(w.updaterExecutable()));
        EXPECT_EQ(Lines{}, messageBoxLines(j.err)) << j.err;
        EXPECT_EQ(1u, w.server().requestCount(kBundlePath));
        EXPECT_EQ(c.jarInstalled ? 0u : 1u, w.server().requestCount(kJarPath));
        w.expectNoLeftovers({"newer"});
    }
}

// No manifest server: the installed game runs without the updater; with
// nothing installed the updater checks again, in its window, and then tells
// the player; nothing else happens.
TEST(EndToEndTest, OfflineStartRunsOnlyWhatIsInstalled) {
    struct Case {
        const char* what;
        bool installed;
    };
    const Case cases[] = {{"installed", true}, {"nothing installed", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        ASSERT_TRUE(w.ready());
        if (c.installed) w.installGame(TestJar::Recording);
        w.server().setConnectionMode(HttpsTestServer::ConnectionMode::CloseOnAccept);

        // The first launcher hands over when nothing can run; the updater
        // that cannot check either tells the player and ends with 1.
        Journey j = w.play({"--username", "Player"}, false);
        EXPECT_TRUE(j.ended);
        Lines log = w.nativeLog();
        EXPECT_TRUE(inOrder(log, {"LauncherConfiguration from: " + w.manifestUrl(),
                                  "Failed to download config file"}));
        EXPECT_FALSE(contains(log, "We need to update!"));
        if (c.installed) {
            EXPECT_FALSE(fs::exists(w.bundle().appDataFolder() + "/updaterlog.txt"));
            EXPECT_EQ("Java done!", log.back());
            EXPECT_TRUE(inOrder(w.javaRecord(), {"arg=--username", "arg=Player"}));
            EXPECT_EQ(Lines{}, messageBoxLines(j.err)) << j.err;
        } else {
            EXPECT_EQ("No manifest yet; the updater checks again", log.back());
            EXPECT_TRUE(inOrder(w.updaterLog(), {"LauncherConfiguration from: " + w.manifestUrl(),
                                                 "Failed to download config file",
                                                 "Failed to download manifest"}));
            EXPECT_FALSE(fs::exists(w.bundle().javaRecordPath()));
            EXPECT_EQ(Lines{kDownloadFailed}, messageBoxLines(j.err)) << j.err;
        }
        w.expectNoLeftovers();
    }
}

// What a failed update must leave: the message, the installation exactly
// as it was, and then the installed game, started by the launcher that the
// updater starts again without a hand-over. The updater's status tells of
// the failure.
struct Installed {
    std::string executable;
    std::string jar;
};
// Installs the game with the recording launcher archive; what is installed.
Installed installRecordingGame(World& w) {
    w.installGame(TestJar::Recording);
    return {sha1(w.bundle().executablePath()), jarHash(TestJar::Recording)};
}
// manifestRequests: how many the server has answered since the World began.
void expectUntouched(World& w, const Journey& j, const Installed& before, const std::string& message,
                     size_t manifestRequests = 1 + 1) {
    EXPECT_EQ(Lines{message}, messageBoxLines(j.err)) << j.err;
    ASSERT_FALSE(j.firstLog.empty());
    EXPECT_EQ("We need to update!", j.firstLog.back());
    EXPECT_TRUE(contains(w.updaterLog(), "Starting application: " + w.bundleRealPath()));
    EXPECT_EQ(manifestRequests, w.server().requestCount(kManifestPath))
        << "the launcher started again asks for no manifest";
    Lines log = w.nativeLog();
    EXPECT_TRUE(contains(log, "The update failed: starting the installed files"));
    EXPECT_FALSE(contains(log, "We need to update!"));
    EXPECT_EQ("Java done!", log.back());
    EXPECT_TRUE(fs::exists(w.bundle().javaRecordPath()));
    EXPECT_EQ(before.executable, sha1(w.bundle().executablePath()));
    EXPECT_EQ(before.jar, sha1(w.installedJar()));
    EXPECT_TRUE(fs::is_symlink(w.runtimeFolder()));
    EXPECT_EQ(fs::canonical(testing_support::testJavaHome()), fs::canonical(w.runtimeFolder()));
    EXPECT_TRUE(fs::is_regular_file(w.updaterExecutable()));
    bool updaterFailed = false;
    for (const testing_support::EndedProcess& e : j.processes) {
        const bool failed = e.name == "nativeUpdater" && WIFEXITED(e.status) && WEXITSTATUS(e.status) == 1;
        updaterFailed = updaterFailed || failed;
        EXPECT_TRUE(failed || (WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0)) << adopted(j.processes);
    }
    EXPECT_TRUE(updaterFailed) << adopted(j.processes);
}

// A start folder typed relative names one folder for the whole journey:
// the one below the folder the player started in, handed over as its full
// path; the Java launcher gets the native places once.
TEST(EndToEndTest, RelativeWorkDirIsOneFolderThroughAWholeUpdate) {
    World w;
    ASSERT_TRUE(w.ready());
    w.bundle().linkRuntime(kVersion);
    const std::string jar = jarHash(TestJar::Recording);
    w.serveManifest({"", "", jar, w.publishJar(TestJar::Recording)});

    Journey j = w.play({"--workDir", "games", "--go"}, true);
    EXPECT_TRUE(restartEnded(j));
    const std::string games = realPath(w.bundle().root() + "/games");
    EXPECT_EQ(jar, sha1(games + "/launcher.jar"));
    EXPECT_FALSE(fs::exists(games + "/games"));
    EXPECT_FALSE(fs::exists(w.bundle().contentsPath() + "/games"));
    const std::string bundle = w.bundleRealPath();
    EXPECT_EQ((Lines{"cwd=" + games, "classpath=" + games + "/launcher.jar", "argc=9",
                     "arg=--nativePath", "arg=" + bundle, "arg=--nativeStartupPath",
                     "arg=" + bundle + "/Contents", "arg=--nativeExecutable",
                     "arg=" + bundle + "/Contents/MacOS/launcher", "arg=--workDir", "arg=" + games,
                     "arg=--go"}),
              w.javaRecord());
    EXPECT_EQ(Lines{}, messageBoxLines(j.err)) << j.err;
}

// Bundle entries that cannot be installed, each a failed update: the
// message, then the installed game, and one failed updater run per start.
TEST(EndToEndTest, BrokenBundleEntriesEndInTheInstalledGame) {
    struct Case {
        const char* what;
        std::string osxEntries;  // beside apphash
    };
    const Case cases[] = {
        {"no applink", ""},
        {"an upper-case downloadhash", ", \"downloadhash\": \"DE9F2C7FD25E1B3AFAD3E85A0BD17D9B100DB4B3\""},
        {"an empty downloadhash", ", \"downloadhash\": \"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        ASSERT_TRUE(w.ready());
        const Installed before = installRecordingGame(w);
        std::string applink = std::string(c.what) == "no applink"
                                  ? ""
                                  : ", \"applink\": \"" + w.server().url(kBundlePath) + "\"";
        if (!applink.empty()) w.publishNewerBundle();
        ASSERT_TRUE(testing_support::writeFile(
            w.site() + kManifestPath,
            "{\"java\": {\"sha1\": \"" + before.jar + "\"}, \"osx\": {\"apphash\": \"" + kOtherHash +
                "\"" + applink + c.osxEntries + ", \"64\": {\"jre\": {\"version\": \"" + kVersion +
                "\"}}}}"));
        for (int start = 1; start <= 2; ++start) {
            Journey j = w.play({}, true);
            expectUntouched(w, j, before, kNativeLauncherFailed, 2u * start);
            fs::remove(w.bundle().javaRecordPath());
        }
        w.expectNoLeftovers(applink.empty() ? std::set<std::string>{} : std::set<std::string>{"newer"});
    }
}

// "--clean" removes the runtime, which only the bundle brings: the next
// start counts the current bundle as outdated, reinstalls it and runs.
TEST(EndToEndTest, CleanThenAStartRepairsTheRuntime) {
    World w;
    ASSERT_TRUE(w.ready());
    w.installGame(TestJar::Recording);
    const std::string jar = jarHash(TestJar::Recording);
    const std::string appHash = w.publishNewerBundle(false);
    ASSERT_EQ(sha1(w.bundle().executablePath()), appHash);
    w.serveManifest({"", sha1(w.site() + kBundlePath), jar, ""});

    std::string bundle = w.bundleRealPath();
    ProcessResult clean = testing_support::runProcess(
        {w.updaterExecutable(), "--nativePath", bundle, "--nativeStartupPath", bundle + "/Contents",
         "--nativeExecutable", bundle + "/Contents/MacOS/launcher", "--clean"},
        w.bundle().environmentFor(w.server()),
        w.bundle().root(), kJourneyTime);
    EXPECT_EQ(0, clean.exitStatus) << clean.err;
    ASSERT_FALSE(fs::exists(fs::symlink_status(w.runtimeFolder())));

    Journey j = w.play({"--go"}, true);
    EXPECT_TRUE(restartEnded(j));
    EXPECT_TRUE(inOrder(j.firstLog, {"No runtime is installed: the bundle brings it", "We need to update!"}));
    EXPECT_EQ(1u, w.server().requestCount(kBundlePath));
    EXPECT_TRUE(fs::is_regular_file(w.runtimeFolder() + "/lib/server/libjvm.so"));
    EXPECT_EQ("Java done!", w.nativeLog().back());
    EXPECT_TRUE(inOrder(w.javaRecord(), {"arg=--go"}));
    EXPECT_EQ(Lines{}, messageBoxLines(j.err)) << j.err;
}

// A piece whose download fails on every attempt (404).
TEST(EndToEndTest, DownloadThatKeepsFailingKeepsTheInstallationAndStartsIt) {
    struct Case {
        const char* what;
        bool bundle;  // else the launcher archive
        std::string path;
        std::string message;
    };
    const Case cases[] = {{"launcher archive", false, kJarPath, kGameLauncherFailed},
                          {"bundle", true, kBundlePath, kNativeLauncherFailed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        ASSERT_TRUE(w.ready());
        const Installed before = installRecordingGame(w);
        if (c.bundle) {
            w.serveManifest({kOtherHash, kOtherHash, before.jar, ""});
        } else {
            w.serveManifest({"", "", kOtherHash, kOtherHash});
        }

        Journey j = w.play({}, true);
        EXPECT_EQ(3u, w.server().requestCount(c.path));
        expectUntouched(w, j, before, c.message);
        w.expectNoLeftovers();
    }
}

// A download that arrives whole, with the SHA-1 the manifest names, but
// whose content is not what it should be: nothing is installed.
TEST(EndToEndTest, CorruptDownloadWithALyingHashInstallsNothing) {
    struct Case {
        const char* what;
        bool bundle;  // else the launcher archive
        std::string bytes;  // "" for the LZMA of the jar without a main method
        std::string message;
    };
    const std::string recordingJar =
        testing_support::readFile(testing_support::testJarPath(TestJar::Recording));
    const Case cases[] = {
        {"launcher archive that is no LZMA", false, std::string(4096, '\x5a'), kGameLauncherFailed},
        {"launcher archive holding another jar", false, "", kGameLauncherFailed},
        {"bundle zip that is no zip", true, "PK\x03\x04" + std::string(4096, '\x11'),
         kNativeLauncherFailed},
        {"bundle zip that is a jar", true, recordingJar, kNativeLauncherFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        ASSERT_TRUE(w.ready());
        const Installed before = installRecordingGame(w);
        if (c.bundle) {
            w.serveManifest({kOtherHash, w.publish(kBundlePath, c.bytes), before.jar, ""});
        } else {
            std::string archiveHash =
                c.bytes.empty() ? w.publishJar(TestJar::WithoutMainMethod) : w.publish(kJarPath, c.bytes);
            w.serveManifest({"", "", kOtherHash, archiveHash});
        }

        Journey j = w.play({}, true);
        EXPECT_EQ(1u, w.server().requestCount(c.bundle ? kBundlePath : kJarPath));
        expectUntouched(w, j, before, c.message);
        w.expectNoLeftovers();
    }
}

// The player closes the progress window (SIGINT to the updater, whose
// window is the terminal one) while the launcher archive downloads: the
// updater ends, nothing is installed or restarted, the download is gone.
TEST(EndToEndTest, ClosingTheProgressWindowDuringADownload) {
    World w;
    ASSERT_TRUE(w.ready());
    const Installed before = installRecordingGame(w);
    w.publishJar(TestJar::WithoutMainMethod);
    const std::string archive = testing_support::readFile(w.site() + kJarPath);
    w.serveManifest({"", "", jarHash(TestJar::WithoutMainMethod), sha1(w.site() + kJarPath)});

    // The archive's first piece goes out, the rest waits for the close.
    auto downloading = std::make_shared<Gate>();
    Response slow = Response::chunked(archive, {archive.size() / 4}, std::chrono::milliseconds(0));
    w.server().setResponse(kJarPath, heldAt(slow, 1, downloading));

    bool interrupted = false;
    Journey j = w.play({}, false, [&] {
        ASSERT_TRUE(downloading->waitReached(kJourneyTime)) << "the download never began";
        for (pid_t pid : processesBelow(w.bundle().root())) {
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").filename() == "nativeUpdater")
                interrupted = kill(pid, SIGINT) == 0;
        }
        EXPECT_TRUE(w.waitForJourneyEnd(kJourneyTime));
        downloading->open();
    });
    downloading->open();
    EXPECT_TRUE(interrupted);
    Lines log = w.updaterLog();
    EXPECT_TRUE(inOrder(log, {"Game launcher outdated!", "Check to see if we can run the launcher"}));
    EXPECT_FALSE(contains(log, "Installing java launcher"));
    EXPECT_FALSE(contains(log, "Starting application: " + w.bundleRealPath()));
    EXPECT_EQ(Lines{}, messageBoxLines(j.err)) << j.err;
    EXPECT_EQ(1u, w.server().requestCount(kJarPath));
    EXPECT_EQ("We need to update!", w.nativeLog().back());
    EXPECT_FALSE(fs::exists(w.bundle().javaRecordPath()));
    EXPECT_EQ(before.executable, sha1(w.bundle().executablePath()));
    EXPECT_EQ(before.jar, sha1(w.installedJar()));
    w.expectNoLeftovers();
}

// A double click: two launchers started at once both hand over. One
// updater runs (one download, one progress, its log whole); the other finds
// the installation held, changes nothing, writes nothing into the first
// one's log and ends with its own status; no failure is shown, and the
// first one's restart brings the game.
TEST(EndToEndTest, DoubleClickRunsOneUpdaterAndEndsInTheGame) {
    World w;
    ASSERT_TRUE(w.ready());
    w.installGame(TestJar::WithoutMainClass);
    const std::string jar = jarHash(TestJar::Recording);
    w.serveManifest({"", "", jar, w.publishJar(TestJar::Recording)});
    // The download waits until the second updater has given way.
    auto gate = std::make_shared<Gate>();
    const std::string archive = testing_support::readFile(w.site() + kJarPath);
    w.server().setResponse(kJarPath, heldAt(Response::text(200, archive), 0, gate));

    const std::string out = w.bundle().root() + "/journey-out.txt";
    const std::string err = w.bundle().root() + "/journey-err.txt";
    const std::string launcher = testing_support::shellQuote(w.bundle().executablePath());
    const std::string twice = "exec >>\"$1\" 2>>\"$2\"; " + launcher + " & " + launcher + " & wait";
    Lines env = w.bundle().environmentFor(w.server());
    ProcessResult clicks = testing_support::runProcess({"/bin/sh", "-c", twice, "sh", out, err}, env,
                                                       w.bundle().root(), kJourneyTime);
    EXPECT_EQ(0, clicks.exitStatus) << testing_support::readFile(err);
    const std::string givenWay = "Another updater is running for this installation; this one ends";
    const auto deadline = std::chrono::steady_clock::now() + kJourneyTime;
    bool secondEnded = false;
    while (!secondEnded && std::chrono::steady_clock::now() < deadline) {
        secondEnded = testing_support::readFile(err).find(givenWay) != std::string::npos;
        if (!secondEnded) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gate->waitReached(std::chrono::milliseconds(1))) << "the first updater is downloading";
    gate->open();
    ASSERT_TRUE(secondEnded) << testing_support::readFile(err);
    EXPECT_TRUE(w.waitForJourneyEnd(kJourneyTime));
    const std::vector<testing_support::EndedProcess> ended = w.takeEnded();

    int updaters = 0, gaveWay = 0;
    for (const testing_support::EndedProcess& e : ended) {
        if (e.name != "nativeUpdater") continue;
        ++updaters;
        if (WIFEXITED(e.status) && WEXITSTATUS(e.status) == exit_status::kAnotherUpdaterRuns) ++gaveWay;
        else EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << adopted(ended);
    }
    EXPECT_EQ(2, updaters) << adopted(ended);
    EXPECT_EQ(1, gaveWay) << adopted(ended);
    EXPECT_EQ(1u, w.server().requestCount(kJarPath));
    EXPECT_EQ(Lines{}, messageBoxLines(testing_support::readFile(err))) << testing_support::readFile(err);

    const std::string updaterLog = testing_support::readFile(w.bundle().appDataFolder() + "/updaterlog.txt");
    EXPECT_EQ(std::string::npos, updaterLog.find('\0')) << "the log holds no hole";
    EXPECT_EQ(std::string::npos, updaterLog.find(givenWay));
    const Lines log = w.updaterLog();
    EXPECT_EQ(1, std::count(log.begin(), log.end(), "Installing java launcher"));
    EXPECT_TRUE(inOrder(log, {"Game launcher outdated!", "Installing java launcher",
                              "Starting application: " + w.bundleRealPath()}));
    EXPECT_EQ(jar, sha1(w.installedJar()));
    EXPECT_EQ("Java done!", w.nativeLog().empty() ? "" : w.nativeLog().back());
    EXPECT_FALSE(w.javaRecord().empty()) << "the game ran";
    w.expectNoLeftovers();
}

}  // namespace
