// The installed updater application started as the launcher's hand-over
// starts it, from a temporary copy of the bundle, against a loopback HTTPS
// server that serves the manifest and the launcher archive. The launcher it
// restarts is a stand-in that records its arguments, or the real one with
// this machine's JDK and a test Java launcher that records what it got.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "delta/PatchWriter.h"
#include "host/Workspace.h"
#include "testing/ArchiveBuilders.h"
#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/LogLines.h"
#include "testing/ProcessRunner.h"
#include "testing/PseudoTerminal.h"
#include "testing/TempDir.h"
#include "util/SHA256.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DescendantReaper;
using testing_support::HttpsTestServer;
using testing_support::LauncherBundle;
using testing_support::ProcessResult;
using testing_support::TestJar;
using testing_support::contains;
using testing_support::kManifestPath;
using testing_support::messageBoxLines;
using testing_support::readFile;
using testing_support::readLines;
using testing_support::realPath;
using Lines = std::vector<std::string>;
using std::chrono::seconds;

const std::string kArchivePath = "/files/launcher.jar.lzma";
const std::string kRuntimeVersion = "17-test";
const std::string kUpdateFailed = "Orvanta updater: Unable to update the Orvanta Game Launcher";

class UpdaterProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mBundle.installed()) << "cmake --install of the bundle failed";
        ASSERT_NE(0, mServer.port());
        mBundle.linkRuntime(kRuntimeVersion);
        mWork = mBundle.root() + "/work dir";
        fs::create_directories(mWork);
        // The launcher archive the server offers: the recording one, as
        // `xz --format=lzma` writes it.
        mArchive = mFiles.file("launcher.jar.lzma");
        ASSERT_TRUE(testing_support::lzmaWithTool(testing_support::testJarPath(TestJar::Recording),
                                                  mArchive));
        mServer.setResponse(kArchivePath, testing_support::Response::fromFile(mArchive));
    }

    static std::string jarHash(TestJar jar) {
        return testing_support::sha1OfFile(testing_support::testJarPath(jar));
    }

    // The manifest: the installed launcher executable current, the
    // recording archive as the current launcher archive.
    std::string manifest() const {
        return "{\"java\": {\"sha1\": \"" + jarHash(TestJar::Recording) +
               "\", \"lzma\": {\"url\": \"" + mServer.url(kArchivePath) + "\", \"sha1\": \"" +
               testing_support::sha1OfFile(mArchive) + "\"}}, \"osx\": {\"apphash\": \"" +
               testing_support::sha1OfFile(mBundle.executablePath()) +
               "\", \"64\": {\"jre\": {\"version\": \"" + kRuntimeVersion + "\"}}}}";
    }

    Lines environment() const {
        return mBundle.environmentFor(mServer);
    }

    // The updater's argument list as the hand-over builds it, followed by
    // the launcher's own arguments.
    Lines updaterArgv(const Lines& launcherArguments) const {
        std::string bundle = realPath(mBundle.bundlePath());
        Lines argv = {host::bundleExecutablePath(bundle + "/Contents/Orvanta Updater.app"),
                      "--nativePath",        bundle,
                      "--nativeStartupPath", bundle + "/Contents",
                      "--nativeExecutable",  realPath(mBundle.executablePath())};
        argv.insert(argv.end(), launcherArguments.begin(), launcherArguments.end());
        return argv;
    }

    ProcessResult runUpdater(const Lines& launcherArguments) {
        ProcessResult result = testing_support::runProcess(updaterArgv(launcherArguments),
                                                           environment(), mBundle.root(), seconds(120));
        EXPECT_TRUE(result.started);
        EXPECT_FALSE(result.timedOut);
        // Whatever it started has ended too.
        EXPECT_TRUE(mReaper.waitForAll(seconds(60)));
        return result;
    }

    std::string installedJar() const { return readFile(mWork + "/launcher.jar"); }

    // Adopts what the updater starts detached, so that every test can wait
    // for it; declared first, so it ends last.
    DescendantReaper mReaper;
    LauncherBundle mBundle;
    HttpsTestServer mServer;
    testing_support::TempDir mFiles;
    std::string mWork;
    std::string mArchive;
};

TEST_F(UpdaterProcessTest, InstalledUpdaterIsNamedByItsInfoPlist) {
    EXPECT_EQ(mBundle.updaterExecutablePath(),
              host::bundleExecutablePath(mBundle.updaterBundlePath()));
    struct stat info {};
    ASSERT_EQ(0, stat(mBundle.updaterExecutablePath().c_str(), &info));
    EXPECT_EQ(0755u, info.st_mode & 07777);
}

TEST_F(UpdaterProcessTest, OutdatedLauncherArchiveIsInstalledAndTheLauncherRestarted) {
    mBundle.installLauncherStandIn();
    mBundle.installJar(TestJar::WithoutMainMethod, mWork);
    mServer.setResponse(kManifestPath, 200, manifest());
    fs::create_directories(mBundle.appDataFolder());
    ASSERT_TRUE(testing_support::writeFile(mBundle.updaterLogPath(), "a line of an older run\n"));

    ProcessResult result = runUpdater({"-psn_0_7", "--workDir", "work dir", "--name", "a b"});
    EXPECT_EQ(0, result.exitStatus) << result.err;
    EXPECT_EQ(Lines{}, messageBoxLines(result.err)) << result.err;
    EXPECT_EQ(1u, mServer.requestCount(kManifestPath));
    EXPECT_EQ(1u, mServer.requestCount(kArchivePath));

    // The new archive, whole, and no temporary file beside it.
    EXPECT_EQ(readFile(testing_support::testJarPath(TestJar::Recording)), installedJar());
    EXPECT_EQ((Lines{"launcher.jar"}), [&] {
        Lines names;
        for (const auto& entry : fs::directory_iterator(mWork)) names.push_back(entry.path().filename());
        return names;
    }());

    // The launcher started again with the updater's whole argument list,
    // the updater's own path first and the work folder as its full path.
    Lines expected = updaterArgv({"-psn_0_7", "--workDir", realPath(mWork), "--name", "a b"});
    EXPECT_EQ(expected, readLines(mBundle.launcherRecordPath()));

    std::string log = readFile(mBundle.updaterLogPath());
    EXPECT_EQ(0u, log.rfind("\xEF\xBB\xBFNative Launcher Version: 272\n", 0)) << log;
    EXPECT_EQ(std::string::npos, log.find("older run"));
    Lines lines = readLines(mBundle.updaterLogPath());
    EXPECT_TRUE(contains(lines, "Game launcher outdated!"));
    EXPECT_EQ("Starting application: " + realPath(mBundle.bundlePath()), lines.back());
    // The progress window wrote plain lines: standard error is a file.
    EXPECT_NE(std::string::npos, result.err.find("Downloading launcher\n")) << result.err;
}

// The installed jar updated by a patch, as the updater runs: applied while
// it arrives, the archive never asked for. A patch whose sizes pass the
// applier's bound (its header names the installed jar truly) costs one line
// and the whole archive, in the same run.
TEST_F(UpdaterProcessTest, ALauncherPatchIsAppliedAndAHostileOneFallsBack) {
    // Where the header keeps the target's jar and form sizes (PatchFormat).
    const size_t kTargetJarAt = 32, kTargetFormAt = 40;
    mBundle.installLauncherStandIn();
    const std::string oldJar = testing_support::testJarPath(TestJar::WithoutMainMethod);
    const std::string newJar = testing_support::testJarPath(TestJar::Recording);
    const std::string good = mFiles.file("good.ovdelta");
    PatchWriter::Result made;
    std::string error;
    ASSERT_TRUE(PatchWriter::write(oldJar, newJar, good, 3, made, error)) << error;
    std::string hostile = readFile(good);
    // The target's form declared at 512 MiB, its jar 256 MiB longer.
    for (int i = 0; i < 8; ++i) hostile[kTargetFormAt + i] = i == 3 ? '\x20' : '\0';
    hostile[kTargetJarAt + 3] = '\x10';

    struct Case {
        const char* what;
        std::string patch;
        bool applied;
    };
    const Case cases[] = {{"a patch", readFile(good), true}, {"a patch past the bound", hostile, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(mWork + "/launcher.jar");
        mBundle.installJar(TestJar::WithoutMainMethod, mWork);
        mServer.setResponse("/files/launcher.ovdelta", testing_support::Response::text(200, c.patch));
        ASSERT_TRUE(testing_support::writeFile(mFiles.file("listed.ovdelta"), c.patch));
        const std::string document =
            "{\"java\": {\"sha1\": \"" + jarHash(TestJar::Recording) + "\", \"sha256\": \"" +
            SHA256::fromFile(newJar) + "\", \"lzma\": {\"url\": \"" + mServer.url(kArchivePath) +
            "\", \"sha1\": \"" + testing_support::sha1OfFile(mArchive) +
            "\"}, \"patches\": [{\"from\": \"" + testing_support::sha1OfFile(oldJar) +
            "\", \"method\": \"zstd-jar-form\", \"url\": \"" + mServer.url("/files/launcher.ovdelta") +
            "\", \"size\": " + std::to_string(c.patch.size()) + ", \"sha1\": \"" +
            testing_support::sha1OfFile(mFiles.file("listed.ovdelta")) + "\", \"sha256\": \"" +
            SHA256::fromFile(mFiles.file("listed.ovdelta")) + "\"}]}, \"osx\": {\"apphash\": \"" +
            testing_support::sha1OfFile(mBundle.executablePath()) + "\", \"64\": {\"jre\": {\"version\": \"" +
            kRuntimeVersion + "\"}}}}";
        mServer.setResponse(kManifestPath, 200, document);
        const size_t archiveRequests = mServer.requestCount(kArchivePath);

        ProcessResult result = runUpdater({"--workDir", "work dir"});
        EXPECT_EQ(0, result.exitStatus) << result.err;
        EXPECT_EQ(readFile(newJar), installedJar());
        EXPECT_EQ(archiveRequests + (c.applied ? 0 : 1), mServer.requestCount(kArchivePath));
        const Lines lines = readLines(mBundle.updaterLogPath());
        EXPECT_EQ(c.applied, contains(lines, "Patch applied: the new launcher.jar is exact"))
            << testing_support::indented(lines);
        if (!c.applied) {
            EXPECT_TRUE(testing_support::containsPrefix(lines, "Patch failed: the patch would take "))
                << testing_support::indented(lines);
        }
        Lines names;
        for (const auto& entry : fs::directory_iterator(mWork)) names.push_back(entry.path().filename());
        EXPECT_EQ(Lines{"launcher.jar"}, names);
    }
}

TEST_F(UpdaterProcessTest, CleanRemovesTheInstalledFilesOnlyAsAWholeArgument) {
    mBundle.installLauncherStandIn();
    mServer.setResponse(kManifestPath, 200, manifest());
    mBundle.installJar(TestJar::Recording, mBundle.appDataFolder());
    const Lines removed = {"game", "runtime", "tools", "nativelog.txt", "launcherLog.txt"};
    struct Case {
        std::string argument;
        bool cleans;
    };
    const Case cases[] = {{"--clean", true}, {"--cleanup", false}, {"--Clean", false}};
    for (const Case& c : cases) {
        std::string contents = mBundle.contentsPath();
        fs::create_directories(contents + "/game/saves");
        fs::create_directories(contents + "/tools");
        ASSERT_TRUE(testing_support::writeFile(contents + "/game/saves/one", "1"));
        ASSERT_TRUE(testing_support::writeFile(contents + "/nativelog.txt", "log"));
        ASSERT_TRUE(testing_support::writeFile(contents + "/launcherLog.txt", "log"));
        ASSERT_TRUE(testing_support::writeFile(contents + "/keep.txt", "kept"));
        fs::remove(mBundle.launcherRecordPath());
        size_t requestsBefore = mServer.requestCount(kManifestPath);

        ProcessResult result = runUpdater({"--go", c.argument});
        EXPECT_EQ(0, result.exitStatus) << c.argument << ": " << result.err;
        for (const std::string& name : removed) {
            EXPECT_EQ(!c.cleans, fs::exists(fs::symlink_status(contents + "/" + name)))
                << c.argument << ": " << name;
        }
        EXPECT_TRUE(fs::exists(contents + "/keep.txt")) << c.argument;
        EXPECT_TRUE(fs::exists(mBundle.updaterExecutablePath())) << c.argument;
        // The runtime folder was a link: removing it left the JDK alone.
        EXPECT_TRUE(fs::exists(testing_support::testJavaHome() + "/lib")) << c.argument;
        EXPECT_EQ(c.cleans ? 0u : 1u, mServer.requestCount(kManifestPath) - requestsBefore)
            << c.argument;
        EXPECT_EQ(!c.cleans, fs::exists(mBundle.launcherRecordPath())) << c.argument;
        if (!fs::exists(contents + "/runtime")) mBundle.linkRuntime(kRuntimeVersion);
    }
}

TEST_F(UpdaterProcessTest, CleanWithAnInvalidStartDirectoryOnlyTellsWhy) {
    std::string contents = mBundle.contentsPath();
    fs::create_directories(contents + "/game");
    ASSERT_TRUE(testing_support::writeFile(contents + "/nativelog.txt", "log"));
    std::string file = mBundle.root() + "/a file";
    ASSERT_TRUE(testing_support::writeFile(file, "not a folder"));
    mServer.setResponse(kManifestPath, 200, manifest());

    ProcessResult result = runUpdater({"--workDir", file, "--clean"});
    EXPECT_EQ(2, result.exitStatus) << result.err;
    EXPECT_EQ(Lines{"Orvanta updater: Cannot start Orvanta in \"" + realPath(file) +
                    "\": the specified path is not a valid directory."},
              messageBoxLines(result.err))
        << result.err;
    EXPECT_TRUE(fs::exists(contents + "/game"));
    EXPECT_TRUE(fs::exists(contents + "/nativelog.txt"));
    EXPECT_TRUE(fs::exists(contents + "/runtime"));
    EXPECT_EQ(0u, mServer.connectionCount());
}

// A failed update changes nothing; the launcher is started again to run
// what is installed, without a hand-over, where that can run.
TEST_F(UpdaterProcessTest, DownloadThatKeepsFailingShowsItsMessageThenStartsTheInstalledGame) {
    mBundle.installLauncherStandIn();
    mServer.setResponse(kManifestPath, 200, manifest());
    mServer.setResponse(kArchivePath, 404, "not here");
    struct Case {
        const char* what;
        bool jarInstalled;
    };
    const Case cases[] = {{"an installed game", true}, {"nothing that can run", false}};
    for (const Case& c : cases) {
        fs::remove(mWork + "/launcher.jar");
        fs::remove(mBundle.launcherRecordPath());
        if (c.jarInstalled) mBundle.installJar(TestJar::WithoutMainMethod, mWork);
        std::string before = installedJar();
        size_t requestsBefore = mServer.requestCount(kArchivePath);

        ProcessResult result = runUpdater({"--workDir", mWork});
        EXPECT_EQ(1, result.exitStatus) << c.what << ": " << result.err;
        EXPECT_EQ(3u, mServer.requestCount(kArchivePath) - requestsBefore) << c.what;
        EXPECT_EQ(Lines{kUpdateFailed}, messageBoxLines(result.err)) << c.what;
        EXPECT_EQ(before, installedJar()) << c.what;
        EXPECT_FALSE(fs::exists(mWork + "/launchertmp.jar.lzma")) << c.what;
        Lines log = readLines(mBundle.updaterLogPath());
        if (c.jarInstalled) {
            Lines expected = updaterArgv({"--workDir", realPath(mWork)});
            expected.push_back("--nativeStartInstalled");
            EXPECT_EQ(expected, readLines(mBundle.launcherRecordPath())) << c.what;
            EXPECT_EQ("Starting application: " + realPath(mBundle.bundlePath()), log.back());
        } else {
            EXPECT_FALSE(fs::exists(mBundle.launcherRecordPath())) << c.what;
            EXPECT_EQ("Nothing installed can run", log.back()) << c.what;
        }
    }
}

// Started by hand, the updater has no bundle to update: it changes nothing,
// its own bundle included, and says so.
TEST_F(UpdaterProcessTest, StartWithoutAValidHandOverChangesNothing) {
    mBundle.installLauncherStandIn();
    mServer.setResponse(kManifestPath, 200, manifest());
    const std::string updater = mBundle.updaterExecutablePath();
    const std::string updaterPlist = mBundle.updaterBundlePath() + "/Contents/Info.plist";
    const std::string updaterHash = testing_support::sha1OfFile(updater);
    const std::string plist = readFile(updaterPlist);
    Lines valid = updaterArgv({});
    struct Case {
        const char* what;
        Lines argv;
    };
    const Case cases[] = {
        {"no arguments", {updater}},
        {"no value for --nativePath", {updater, "--nativePath"}},
        {"--clean alone", {updater, "--clean"}},
        {"its own bundle", {updater, "--nativePath", mBundle.updaterBundlePath(), "--nativeStartupPath",
                            mBundle.updaterBundlePath() + "/Contents", "--nativeExecutable", updater}},
        {"a start-up path of another bundle",
         {updater, valid[1], valid[2], valid[3], mBundle.updaterBundlePath() + "/Contents", valid[5],
          valid[6]}},
    };
    // The log of the last real run stays as it was.
    fs::create_directories(mBundle.appDataFolder());
    ASSERT_TRUE(testing_support::writeFile(mBundle.updaterLogPath(), "the last run's log\n"));
    for (const Case& c : cases) {
        ProcessResult result =
            testing_support::runProcess(c.argv, environment(), mBundle.root(), seconds(120));
        EXPECT_TRUE(mReaper.waitForAll(seconds(60)));
        EXPECT_EQ(2, result.exitStatus) << c.what << ": " << result.err;
        EXPECT_EQ(Lines{"Orvanta updater: Unable to start the Orvanta updater. Please reinstall Orvanta."},
                  messageBoxLines(result.err))
            << c.what;
        // Why, in the system log (standard error here, a file).
        EXPECT_NE(std::string::npos,
                  result.err.find("Not started by a valid hand-over of the launcher; nothing is changed: "))
            << c.what << ": " << result.err;
        EXPECT_EQ("the last run's log\n", readFile(mBundle.updaterLogPath())) << c.what;
        EXPECT_EQ(updaterHash, testing_support::sha1OfFile(updater)) << c.what;
        EXPECT_EQ(plist, readFile(updaterPlist)) << c.what;
        EXPECT_TRUE(fs::exists(mBundle.contentsPath() + "/runtime/jre-x64/" + kRuntimeVersion)) << c.what;
        EXPECT_FALSE(fs::exists(mBundle.launcherRecordPath())) << c.what;
    }
    EXPECT_EQ(0u, mServer.connectionCount());
}

TEST_F(UpdaterProcessTest, InterruptDuringTheDownloadStopsTheUpdater) {
    mBundle.installLauncherStandIn();
    mBundle.installJar(TestJar::WithoutMainMethod, mWork);
    std::string before = installedJar();
    mServer.setResponse(kManifestPath, 200, manifest());
    // The request is read, then nothing is sent until the client goes away.
    mServer.setResponse(kArchivePath, testing_support::Response::stalling());

    testing_support::RunningProcess updater(updaterArgv({"--workDir", mWork}), environment(),
                                            mBundle.root());
    ASSERT_TRUE(updater.started());
    ASSERT_TRUE(mServer.waitForRequests(kArchivePath, 1, seconds(60)));
    ASSERT_TRUE(updater.signal(SIGINT));
    ProcessResult result = updater.wait(seconds(60));
    EXPECT_FALSE(result.timedOut);
    // Cancelled by the player: neither done nor a failure.
    EXPECT_EQ(3, result.exitStatus) << result.err;
    EXPECT_TRUE(mReaper.waitForAll(seconds(60)));

    EXPECT_EQ(1u, mServer.requestCount(kArchivePath));
    EXPECT_EQ(Lines{}, messageBoxLines(result.err)) << result.err;
    EXPECT_FALSE(fs::exists(mBundle.launcherRecordPath()));
    EXPECT_EQ(before, installedJar());
    EXPECT_FALSE(fs::exists(mWork + "/launchertmp.jar.lzma"));
}

// An updater killed halfway through the download leaves the bytes it has
// written with their record; the next run asks only for the rest and
// installs the whole archive.
TEST_F(UpdaterProcessTest, ADownloadCutByAKilledUpdaterIsContinuedByTheNextRun) {
    mBundle.installLauncherStandIn();
    mBundle.installJar(TestJar::WithoutMainMethod, mWork);
    // A launcher archive of some MiB, so that half of it is on disk (writes
    // are buffered) when the updater is killed.
    std::string jarBytes(3 << 20, '\0');
    unsigned state = 12345;
    for (char& c : jarBytes) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
    const std::string jar = mFiles.file("big.jar");
    const std::string compressed = mFiles.file("big.jar.lzma");
    ASSERT_TRUE(testing_support::writeFile(jar, jarBytes));
    ASSERT_TRUE(testing_support::lzmaWithTool(jar, compressed));
    const std::string archive = readFile(compressed);
    mServer.setResponse(kManifestPath, 200,
                        "{\"java\": {\"sha1\": \"" + testing_support::sha1OfFile(jar) + "\", \"lzma\": {\"url\": \"" +
                            mServer.url(kArchivePath) + "\", \"sha1\": \"" + testing_support::sha1OfFile(compressed) +
                            "\"}}, \"osx\": {\"apphash\": \"" +
                            testing_support::sha1OfFile(mBundle.executablePath()) +
                            "\", \"64\": {\"jre\": {\"version\": \"" + kRuntimeVersion + "\"}}}}");
    const size_t half = archive.size() / 2;
    // The first answer sends half, then waits until the updater is gone.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    testing_support::Response first = testing_support::Response::resumable(archive, "\"a1\"");
    first.chunkSizes = {half};
    first.beforeChunk = [gate](size_t index) {
        if (index == 0) return;
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->changed.wait_for(lock, seconds(60), [&] { return gate->open; });
    };
    mServer.setResponseSequence(kArchivePath, {first, testing_support::Response::resumable(archive, "\"a1\"")});
    const std::string partial = mWork + "/launchertmp.jar.lzma.partial";

    uintmax_t kept = 0;
    {
        testing_support::RunningProcess updater(updaterArgv({"--workDir", mWork}), environment(), mBundle.root());
        ASSERT_TRUE(updater.started());
        // Until at least a quarter of the archive is on disk.
        auto deadline = std::chrono::steady_clock::now() + seconds(60);
        std::error_code error;
        while ((fs::file_size(partial, error) < half / 2 || error) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        kept = fs::file_size(partial, error);
        ASSERT_FALSE(error);
        ASSERT_GE(kept, half / 2) << readFile(mBundle.updaterLogPath());
        ASSERT_TRUE(updater.signal(SIGKILL));
        ProcessResult killed = updater.wait(seconds(60));
        EXPECT_EQ(SIGKILL, killed.signal);
        kept = fs::file_size(partial, error);
    }
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->open = true;
    }
    gate->changed.notify_all();
    EXPECT_TRUE(mReaper.waitForAll(seconds(60)));
    EXPECT_TRUE(fs::exists(mWork + "/launchertmp.jar.lzma.partial.record"));

    ProcessResult result = runUpdater({"--workDir", mWork});
    EXPECT_EQ(0, result.exitStatus) << result.err;
    Lines ranges;
    for (const auto& request : mServer.requests())
        if (request.path == kArchivePath) ranges.push_back(request.header("Range"));
    EXPECT_EQ((Lines{"", "bytes=" + std::to_string(kept) + "-"}), ranges);
    EXPECT_TRUE(jarBytes == installedJar());
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(mWork + "/launchertmp.jar.lzma.partial.record"));
    std::printf("archive of %zu bytes, %zu sent before the kill, %ju of them on disk: %ju bytes fetched over "
                "the two runs (%.2f times the archive)\n",
                archive.size(), half, kept, half + (archive.size() - kept),
                static_cast<double>(half + (archive.size() - kept)) / static_cast<double>(archive.size()));
}

// Started from a terminal, the launcher hands over and gives the prompt
// back; the updater runs in a session of its own and draws nothing on that
// terminal, and the system-log lines stay off it. The game still comes.
TEST_F(UpdaterProcessTest, StartedFromATerminalTheUpdaterDrawsNothingThere) {
    mServer.setResponse(kManifestPath, 200, manifest());
    testing_support::TerminalRun run = testing_support::runOnTerminal(
        {mBundle.executablePath(), "--workDir", mWork}, environment(), mBundle.root(), seconds(120));
    EXPECT_TRUE(mReaper.waitForAll(seconds(60)));
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(0, run.exitStatus) << run.output;
    EXPECT_TRUE(fs::exists(mBundle.javaRecordPath())) << run.output;
    EXPECT_TRUE(contains(readLines(mBundle.updaterLogPath()), "Game launcher outdated!"));
    for (const char* text : {"Downloading launcher", "Found executable path", "Claimed it found a path"})
        EXPECT_EQ(std::string::npos, run.output.find(text)) << text << " in: " << run.output;
}

TEST_F(UpdaterProcessTest, FirstInstallThroughTheRealLauncherEndsInTheJavaLauncher) {
    mServer.setResponse(kManifestPath, 200, manifest());
    ProcessResult launcher = testing_support::runProcess(
        {mBundle.executablePath(), "--workDir", mWork, "--first"}, environment(), mBundle.root(),
        seconds(120));
    EXPECT_EQ(0, launcher.exitStatus) << launcher.err;
    // Hand-over, download, installation, restart, Java.
    ASSERT_TRUE(testing_support::waitForFile(mBundle.javaRecordPath(), seconds(120)))
        << launcher.err;
    EXPECT_TRUE(mReaper.waitForAll(seconds(60)));

    std::string work = realPath(mWork);
    EXPECT_EQ(readFile(testing_support::testJarPath(TestJar::Recording)), installedJar());
    Lines record = readLines(mBundle.javaRecordPath());
    ASSERT_GE(record.size(), 2u);
    EXPECT_EQ("cwd=" + work, record[0]);
    EXPECT_EQ("classpath=" + work + "/launcher.jar", record[1]);
    EXPECT_TRUE(contains(record, "arg=--first")) << testing::PrintToString(record);
    EXPECT_EQ(3u, mServer.requestCount(kManifestPath));
    EXPECT_EQ(1u, mServer.requestCount(kArchivePath));

    Lines updaterLog = readLines(mBundle.updaterLogPath());
    EXPECT_TRUE(contains(updaterLog, "Game launcher outdated!"));
    EXPECT_EQ("Starting application: " + realPath(mBundle.bundlePath()), updaterLog.back());
    // The second launcher run wrote the log anew and ran Java.
    Lines launcherLog = readLines(mBundle.logPath());
    ASSERT_FALSE(launcherLog.empty());
    EXPECT_EQ("Java done!", launcherLog.back());
    EXPECT_FALSE(contains(launcherLog, "We need to update!"));
}

}  // namespace
