// The installed updater, started from a temporary bundle the way the
// hand-over starts it and against a loopback HTTPS server, is stopped by a
// signal at every numbered step of one installation: the launcher archive,
// the application bundle (carrying the installed runtime over, or bringing
// a runtime of its own, which is how a runtime arrives on this platform), and
// the runtime installation task on its own (run by a small driver, since the
// check task never queues it here). After each stop the launcher is started
// with no manifest to be had: it must run the old or the new installation,
// whole, at its first start. The figures are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "testing/ArchiveBuilders.h"
#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DescendantReaper;
using testing_support::HttpsTestServer;
using testing_support::LauncherBundle;
using testing_support::ProcessResult;
using testing_support::TempDir;
using testing_support::TestJar;
using testing_support::kManifestPath;
using testing_support::readFile;
using testing_support::readLines;
using testing_support::sha1OfFile;
using Lines = std::vector<std::string>;
using std::chrono::seconds;

enum class Piece { LauncherArchive, Application, ApplicationWithRuntime, RuntimeTask, RuntimeTaskOverSameVersion };

const char* nameOf(Piece piece) {
    switch (piece) {
        case Piece::LauncherArchive: return "launcher archive";
        case Piece::Application: return "application bundle";
        case Piece::ApplicationWithRuntime: return "application bundle with a new runtime";
        case Piece::RuntimeTask: return "runtime installation task";
        case Piece::RuntimeTaskOverSameVersion: return "runtime installation task over the same version";
    }
    return "?";
}

bool isRuntimeTask(Piece piece) {
    return piece == Piece::RuntimeTask || piece == Piece::RuntimeTaskOverSameVersion;
}
bool bringsNewRuntime(Piece piece) {
    return piece == Piece::ApplicationWithRuntime || isRuntimeTask(piece);
}
bool replacesBundle(Piece piece) {
    return piece == Piece::Application || piece == Piece::ApplicationWithRuntime;
}

const std::string kOldRuntime = "17-test";
const std::string kNewRuntime = "17-new";

bool isExecutable(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && (info.st_mode & 0111) == 0111;
}

// The names in a folder, sorted; hidden ones included.
Lines namesIn(const std::string& folder) {
    Lines names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What a test serves: the new pieces.
struct NewPieces {
    TempDir dir;
    std::string oldJar, newJar, jarLzma;
    std::string runtimeLzma;
    std::string oldLauncherHash, newLauncherHash, oldUpdaterHash, newUpdaterHash, bundleZip;
    // The same bundle deflated: smaller than its largest file.
    std::string bundleZipDeflated;
};

// The recording jar with a zip comment: another hash, the same program.
bool writeCommentedJar(const std::string& from, const std::string& to) {
    std::string bytes = readFile(from);
    const std::string comment = "a newer launcher archive";
    // The end record is the last 22 bytes when the archive has no comment.
    if (bytes.size() < 22 || bytes.compare(bytes.size() - 22, 4, "PK\x05\x06") != 0) return false;
    bytes[bytes.size() - 2] = static_cast<char>(comment.size());
    bytes[bytes.size() - 1] = 0;
    return testing_support::writeFile(to, bytes + comment);
}

// Stored entries: the runtime's files are mostly compressed already.
bool zipStored(const std::string& folder, const std::string& archive) {
    return testing_support::runCommand("cd " + testing_support::shellQuote(folder) + " && zip -q -r -X -0 " +
                                       testing_support::shellQuote(archive) + " .") == 0;
}

// Makes what the piece's test serves; false when something failed.
bool makeNewPieces(Piece piece, NewPieces& pieces) {
    const std::string dir = pieces.dir.path();
    pieces.oldJar = testing_support::testJarPath(TestJar::Recording);
    pieces.newJar = dir + "/new.jar";
    pieces.jarLzma = dir + "/launcher.jar.lzma";
    if (!writeCommentedJar(pieces.oldJar, pieces.newJar) ||
        !testing_support::lzmaWithTool(pieces.newJar, pieces.jarLzma))
        return false;

    if (isRuntimeTask(piece)) {
        // A zip of the runtime's tree, LZMA-compressed.
        const std::string runtimeZip = dir + "/runtime.zip";
        pieces.runtimeLzma = dir + "/runtime.lzma";
        if (!zipStored(ORVANTA_TEST_RUNTIME, runtimeZip)) return false;
        std::string lzma = testing_support::lzmaAlone(readFile(runtimeZip),
                                                      testing_support::LzmaForm::UnknownSizeWithEndMarker);
        fs::remove(runtimeZip);
        return !lzma.empty() && testing_support::writeFile(pieces.runtimeLzma, lzma);
    }

    // The new bundle: the installed launcher and updater with bytes
    // appended (another hash, the same programs), its Info.plist, and the
    // new runtime or none.
    LauncherBundle installed;
    if (!installed.installed()) return false;
    const std::string stage = dir + "/stage";
    std::error_code error;
    fs::create_directories(stage, error);
    fs::copy(installed.contentsPath(), stage + "/Contents",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    fs::remove_all(stage + "/Contents/runtime", error);
    if (bringsNewRuntime(piece)) {
        fs::create_directories(stage + "/Contents/runtime/jre-x64", error);
        fs::copy(ORVANTA_TEST_RUNTIME, stage + "/Contents/runtime/jre-x64/" + kNewRuntime,
                 fs::copy_options::recursive, error);
    }
    const std::string launcher = stage + "/Contents/MacOS/launcher";
    const std::string updater = stage + "/Contents/Orvanta Updater.app/Contents/MacOS/nativeUpdater";
    pieces.oldLauncherHash = sha1OfFile(launcher);
    pieces.oldUpdaterHash = sha1OfFile(updater);
    if (error || !testing_support::writeFile(launcher, readFile(launcher) + "newer") ||
        !testing_support::writeFile(updater, readFile(updater) + "newer"))
        return false;
    pieces.newLauncherHash = sha1OfFile(launcher);
    pieces.newUpdaterHash = sha1OfFile(updater);
    pieces.bundleZip = dir + "/bundle.zip";
    if (!zipStored(stage, pieces.bundleZip)) return false;
    if (piece == Piece::Application) {
        pieces.bundleZipDeflated = dir + "/bundle-deflated.zip";
        if (!testing_support::zipTreeWithTool(stage, pieces.bundleZipDeflated)) return false;
    }
    fs::remove_all(stage, error);
    return true;
}

class InstallationFaultTest : public ::testing::TestWithParam<std::tuple<Piece, int>> {
protected:
    void SetUp() override {
        ASSERT_TRUE(makeNewPieces(piece(), mPieces)) << "the new pieces could not be made";
        ASSERT_NE(0, mServer.port());
        mServer.setResponse("/files/launcher.jar.lzma", testing_support::Response::fromFile(mPieces.jarLzma));
        if (!mPieces.bundleZip.empty())
            mServer.setResponse("/files/bundle.zip", testing_support::Response::fromFile(mPieces.bundleZip));
    }

    Piece piece() const { return std::get<0>(GetParam()); }
    int signalNumber() const { return std::get<1>(GetParam()); }

    // The manifest that finds this test's piece outdated in a fresh bundle.
    std::string manifest() const {
        const NewPieces& p = mPieces;
        const bool jar = piece() == Piece::LauncherArchive;
        const bool application = replacesBundle(piece());
        std::string java = "{\"sha1\": \"" + sha1OfFile(jar ? p.newJar : p.oldJar) +
                           "\", \"lzma\": {\"url\": \"" + mServer.url("/files/launcher.jar.lzma") +
                           "\", \"sha1\": \"" + sha1OfFile(p.jarLzma) + "\"}}";
        std::string jre = "{\"version\": \"" + (bringsNewRuntime(piece()) ? kNewRuntime : kOldRuntime) + "\"}";
        std::string osx = "{\"apphash\": \"" +
                          (application ? p.newLauncherHash : sha1OfFile(mInstalledLauncher)) +
                          "\", \"applink\": \"" + mServer.url("/files/bundle.zip") + "\", \"downloadhash\": \"" +
                          (application ? sha1OfFile(p.bundleZip) : "") + "\", \"64\": {\"jre\": " + jre + "}}";
        return "{\"java\": " + java + ", \"osx\": " + osx + "}";
    }

    // A fresh installation: the bundle with the JDK linked as the old
    // runtime, the recording jar as the old launcher archive.
    std::unique_ptr<LauncherBundle> freshBundle() {
        auto bundle = std::make_unique<LauncherBundle>();
        if (!bundle->installed()) return nullptr;
        mInstalledLauncher = bundle->executablePath();
        bundle->linkRuntime(oldRuntime());
        bundle->installJar(TestJar::Recording, workDir(*bundle));
        return bundle;
    }
    static std::string workDir(const LauncherBundle& bundle) { return bundle.root() + "/work"; }
    // The installed runtime: a link to the JDK, named like the new one when
    // the installation replaces a folder of its own version.
    std::string oldRuntime() const {
        return piece() == Piece::RuntimeTaskOverSameVersion ? kNewRuntime : kOldRuntime;
    }

    Lines environment(const LauncherBundle& bundle, const Lines& extra) const {
        return bundle.environmentFor(mServer, extra);
    }

    // The updater as the hand-over starts it; for the runtime task the
    // driver, with the downloaded archive in place.
    Lines updaterArguments(const LauncherBundle& bundle) {
        std::string root = fs::canonical(bundle.bundlePath()).string();
        Lines argv = {bundle.updaterExecutablePath(), "--nativePath", root, "--nativeStartupPath", root + "/Contents",
                      "--nativeExecutable", root + "/Contents/MacOS/launcher", "--workDir", workDir(bundle)};
        if (isRuntimeTask(piece())) {
            const std::string base = workDir(bundle) + "/_tmpJava";
            fs::copy_file(mPieces.runtimeLzma, base + ".lzma", fs::copy_options::overwrite_existing);
            argv = {ORVANTA_TEST_INSTALL_JAVA_DRIVER, root + "/Contents", base, kNewRuntime};
        }
        return argv;
    }
    ProcessResult runUpdater(const LauncherBundle& bundle, const Lines& extraEnvironment) {
        ProcessResult result = testing_support::runProcess(updaterArguments(bundle),
                                                           environment(bundle, extraEnvironment),
                                                           bundle.root(), seconds(120));
        // The launcher it restarts after a whole run has ended too.
        EXPECT_TRUE(mReaper.waitForAll(seconds(120)));
        return result;
    }

    ProcessResult runLauncher(const LauncherBundle& bundle) {
        fs::remove(bundle.javaRecordPath());
        ProcessResult result = testing_support::runProcess({bundle.executablePath(), "--workDir", workDir(bundle)},
                                                           environment(bundle, {}), bundle.root(), seconds(120));
        EXPECT_TRUE(mReaper.waitForAll(seconds(60)));
        return result;
    }

    // "old" or "new" when the installed piece is that one, whole; what is
    // wrong otherwise.
    std::string installedVersion(const LauncherBundle& bundle) const {
        const NewPieces& p = mPieces;
        const std::string contents = bundle.contentsPath();
        for (const std::string& leftover : {bundle.bundlePath() + "/.update", bundle.bundlePath() + "/.update.journal",
                                            contents + "/runtime/jre-x64/.install.journal"})
            if (fs::exists(leftover)) return "a leftover " + leftover;
        switch (piece()) {
            case Piece::LauncherArchive: {
                const std::string hash = sha1OfFile(workDir(bundle) + "/launcher.jar");
                if (hash == sha1OfFile(p.oldJar)) return "old";
                if (hash == sha1OfFile(p.newJar)) return "new";
                return "launcher.jar with hash '" + hash + "'";
            }
            case Piece::RuntimeTask:
            case Piece::RuntimeTaskOverSameVersion:
                return installedRuntime(bundle);
            case Piece::Application:
            case Piece::ApplicationWithRuntime: {
                const std::string launcher = sha1OfFile(contents + "/MacOS/launcher");
                const std::string updater = sha1OfFile(bundle.updaterExecutablePath());
                if (!isExecutable(contents + "/MacOS/launcher") || !isExecutable(bundle.updaterExecutablePath()))
                    return "an executable is not marked";
                std::string version;
                if (launcher == p.oldLauncherHash && updater == p.oldUpdaterHash) version = "old";
                if (launcher == p.newLauncherHash && updater == p.newUpdaterHash) version = "new";
                if (version.empty()) return "launcher " + launcher + " with updater " + updater;
                const std::string runtime = installedRuntime(bundle);
                const bool runtimeChanges = piece() == Piece::ApplicationWithRuntime;
                if (runtime != (runtimeChanges ? version : "old")) return version + " bundle with the " + runtime + " runtime";
                return version;
            }
        }
        return "?";
    }

    // "old" for the linked JDK alone, "new" for the new runtime alone with
    // its programs marked, what is there otherwise.
    std::string installedRuntime(const LauncherBundle& bundle) const {
        const std::string kind = bundle.contentsPath() + "/runtime/jre-x64";
        const Lines names = namesIn(kind);
        if (names == Lines{oldRuntime()} && fs::is_symlink(kind + "/" + oldRuntime())) return "old";
        if (names == Lines{kNewRuntime} && !fs::is_symlink(kind + "/" + kNewRuntime)) {
            for (const char* program : {"/bin/java", "/lib/jspawnhelper"})
                if (!isExecutable(kind + "/" + kNewRuntime + program))
                    return std::string("new with ") + program + " not executable";
            return "new";
        }
        std::string listing;
        for (const std::string& name : names) listing += " " + name;
        return "runtime folders:" + listing;
    }

    // The Java launcher ran, from the installed archive and runtime.
    bool javaRan(const LauncherBundle& bundle, const std::string& version) const {
        Lines record = readLines(bundle.javaRecordPath());
        if (record.size() < 2 || record[1] != "classpath=" + fs::canonical(workDir(bundle)).string() + "/launcher.jar")
            return false;
        if (!bringsNewRuntime(piece())) return true;
        const std::string runtime = version == "new" ? kNewRuntime : oldRuntime();
        const std::string libraryLine = "Java lib dir: -Djava.library.path=" +
                                        fs::canonical(bundle.contentsPath()).string() + "/runtime/jre-x64/" +
                                        runtime + "/lib";
        Lines log = readLines(bundle.logPath());
        return std::find(log.begin(), log.end(), libraryLine) != log.end();
    }

    // Runs a whole update in a fresh bundle and counts the steps it passes
    // (the lines of its trace), more than two.
    void countSteps(size_t& steps) {
        TempDir traceDir;
        std::unique_ptr<LauncherBundle> bundle = freshBundle();
        ASSERT_TRUE(bundle);
        mServer.setResponse(kManifestPath, 200, manifest());
        runUpdater(*bundle, {"ORVANTA_FAULT_TRACE=" + traceDir.file("steps.txt")});
        steps = readLines(traceDir.file("steps.txt")).size();
        ASSERT_GT(steps, 2u);
    }

    // Starts the launcher with no manifest to be had: whether it ran what is
    // installed, whole; version tells which ("old", "new") or what is wrong.
    bool startRunsWholeInstallation(const LauncherBundle& bundle, std::string& version) {
        mServer.setResponse(kManifestPath, 404, "");
        runLauncher(bundle);
        version = installedVersion(bundle);
        return (version == "old" || version == "new") && javaRan(bundle, version);
    }

    // Adopts what the updater starts detached; declared first, ends last.
    DescendantReaper mReaper;
    HttpsTestServer mServer;
    NewPieces mPieces;
    std::string mInstalledLauncher;
};

TEST_P(InstallationFaultTest, StoppedAtEveryStepTheNextStartRunsTheOldOrTheNewPiece) {
    const std::string signalName = signalNumber() == SIGKILL ? "KILL" : "TERM";
    const std::string what = std::string(nameOf(piece())) + ", SIG" + signalName;

    // A whole run, counting the steps it passes.
    TempDir traceDir;
    const std::string trace = traceDir.file("steps.txt");
    size_t steps = 0;
    {
        std::unique_ptr<LauncherBundle> bundle = freshBundle();
        ASSERT_TRUE(bundle);
        mServer.setResponse(kManifestPath, 200, manifest());
        ProcessResult result = runUpdater(*bundle, {"ORVANTA_FAULT_TRACE=" + trace});
        ASSERT_EQ(0, result.exitStatus) << what << ": " << result.err << readFile(bundle->updaterLogPath());
        ASSERT_EQ("new", installedVersion(*bundle)) << what << ": " << readFile(bundle->updaterLogPath());
        if (!isRuntimeTask(piece())) {
            ASSERT_TRUE(javaRan(*bundle, "new")) << what << ": the restarted launcher ran the new piece";
        }
        steps = readLines(trace).size();
        if (!readLines(trace).empty() && readLines(trace).back().empty()) --steps;
        ASSERT_GT(steps, 2u) << what << ": " << readFile(trace);
    }

    size_t runnable = 0, neededSecondStart = 0, stoppedNew = 0;
    for (size_t step = 1; step <= steps; ++step) {
        const std::string at = what + " at step " + std::to_string(step);
        std::unique_ptr<LauncherBundle> bundle = freshBundle();
        ASSERT_TRUE(bundle);
        mServer.setResponse(kManifestPath, 200, manifest());
        ProcessResult stopped = runUpdater(
            *bundle, {"ORVANTA_FAULT_STEP=" + std::to_string(step), "ORVANTA_FAULT_SIGNAL=" + signalName});
        EXPECT_EQ(signalNumber(), stopped.signal) << at << ": " << stopped.err;
        EXPECT_TRUE(mReaper.waitForAll(seconds(60)));

        // No manifest to be had: the launcher must run what is installed.
        std::string version;
        if (!startRunsWholeInstallation(*bundle, version)) {
            const bool ranSecond = startRunsWholeInstallation(*bundle, version);
            if (ranSecond) ++neededSecondStart;
            ADD_FAILURE() << at << ": the first start after the stop did not run a whole installation ("
                          << version << ")" << (ranSecond ? "; the second did" : "; nor did the second") << "\n"
                          << readFile(bundle->logPath());
            continue;
        }
        ++runnable;
        if (version == "new") ++stoppedNew;
    }
    std::cout << what << ": " << steps << " kill points, " << runnable << " left a runnable installation ("
              << steps - stoppedNew << " old, " << stoppedNew << " new), " << neededSecondStart
              << " needed a second start" << std::endl;
    EXPECT_EQ(steps, runnable) << what;
    EXPECT_EQ(0u, neededSecondStart) << what;
}

INSTANTIATE_TEST_SUITE_P(EveryInstallation, InstallationFaultTest,
                         ::testing::Combine(::testing::Values(Piece::LauncherArchive, Piece::Application,
                                                              Piece::ApplicationWithRuntime, Piece::RuntimeTask,
                                                              Piece::RuntimeTaskOverSameVersion),
                                            ::testing::Values(SIGKILL, SIGTERM)),
                         [](const ::testing::TestParamInfo<std::tuple<Piece, int>>& param) {
                             const Piece piece = std::get<0>(param.param);
                             std::string name = piece == Piece::LauncherArchive  ? "LauncherArchive"
                                                : piece == Piece::Application    ? "Application"
                                                : piece == Piece::RuntimeTask    ? "RuntimeTask"
                                                : piece == Piece::RuntimeTaskOverSameVersion ? "RuntimeTaskOverSameVersion"
                                                                                 : "ApplicationWithRuntime";
                             return name + (std::get<1>(param.param) == SIGKILL ? "Kill" : "Term");
                         });

// The next hand-over after a stop starts the updater again: it settles what
// the stop left before anything else and then brings the update to its end,
// and the launcher it restarts runs the new piece.
class UpdaterAfterStopTest : public InstallationFaultTest {};

TEST_P(UpdaterAfterStopTest, TheNextUpdaterRunSettlesTheStopAndFinishesTheUpdate) {
    const std::string what = std::string(nameOf(piece())) + " stopped";
    size_t steps = 0;
    ASSERT_NO_FATAL_FAILURE(countSteps(steps));
    size_t settled = 0;
    for (size_t step = 1; step <= steps; ++step) {
        const std::string at = what + " at step " + std::to_string(step);
        std::unique_ptr<LauncherBundle> bundle = freshBundle();
        ASSERT_TRUE(bundle);
        mServer.setResponse(kManifestPath, 200, manifest());
        runUpdater(*bundle, {"ORVANTA_FAULT_STEP=" + std::to_string(step)});

        ProcessResult again = runUpdater(*bundle, {});
        EXPECT_EQ(0, again.exitStatus) << at << ": " << again.err;
        EXPECT_EQ("new", installedVersion(*bundle)) << at << ": " << readFile(bundle->updaterLogPath());
        EXPECT_TRUE(javaRan(*bundle, "new")) << at;
        Lines log = readLines(bundle->updaterLogPath());
        const auto isSettling = [](const std::string& line) {
            return line.rfind("Completed the interrupted", 0) == 0 || line.rfind("Rolled back the interrupted", 0) == 0;
        };
        const long settling = std::count_if(log.begin(), log.end(), isSettling);
        EXPECT_LE(settling, 1) << at;
        if (settling == 1) {
            ++settled;
            EXPECT_TRUE(isSettling(log.front())) << at << ": settled before anything else";
        }
    }
    std::cout << what << ": " << steps << " stops, " << settled << " settled by the next updater run" << std::endl;
    EXPECT_GT(settled, 0u) << what;
}

INSTANTIATE_TEST_SUITE_P(SelfUpdate, UpdaterAfterStopTest,
                         ::testing::Values(std::make_tuple(Piece::Application, SIGKILL)),
                         [](const ::testing::TestParamInfo<std::tuple<Piece, int>>&) { return std::string("Kill"); });

// File-system errors during the self-update.
class FileSystemErrorTest : public InstallationFaultTest {};

// A disk that fills up while the new bundle is unpacked (no file may grow
// beyond a limit that the download stays under but the new launcher does
// not): the installed bundle stays as it was, the player is told, the old
// bundle's game starts after the message, and so does the next start.

TEST_P(FileSystemErrorTest, FullDiskDuringTheSelfUpdateKeepsTheOldBundleAndTellsThePlayer) {
    const uintmax_t download = fs::file_size(mPieces.bundleZipDeflated);
    const uintmax_t largest = fs::file_size(freshBundle()->executablePath());
    ASSERT_LT(download + 4096, largest) << "the archive must be smaller than the launcher it brings";
    mServer.setResponse("/files/bundle.zip", testing_support::Response::fromFile(mPieces.bundleZipDeflated));
    mPieces.bundleZip = mPieces.bundleZipDeflated;

    std::unique_ptr<LauncherBundle> bundle = freshBundle();
    ASSERT_TRUE(bundle);
    mServer.setResponse(kManifestPath, 200, manifest());
    // Blocks of 512 bytes; SIGXFSZ ignored, so writes fail instead.
    const uintmax_t blocks = (download + largest) / 2 / 512;
    std::string root = fs::canonical(bundle->bundlePath()).string();
    Lines argv = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec \"$@\"", "sh",
                  bundle->updaterExecutablePath(), "--nativePath", root, "--nativeStartupPath", root + "/Contents",
                  "--nativeExecutable", root + "/Contents/MacOS/launcher", "--workDir", workDir(*bundle)};
    ProcessResult result =
        testing_support::runProcess(argv, environment(*bundle, {}), bundle->root(), seconds(120));
    EXPECT_TRUE(mReaper.waitForAll(seconds(60)));
    EXPECT_EQ(1, result.exitStatus) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("Orvanta updater: Unable to update the Orvanta Native Launcher"))
        << result.err;
    EXPECT_TRUE(javaRan(*bundle, "old")) << "the installed game starts after the message";
    EXPECT_EQ("old", installedVersion(*bundle)) << readFile(bundle->updaterLogPath());
    EXPECT_NE(std::string::npos, readFile(bundle->updaterLogPath()).find("could not be extracted whole"))
        << "the extraction met the full disk: " << readFile(bundle->updaterLogPath());

    mServer.setResponse(kManifestPath, 404, "");
    runLauncher(*bundle);
    EXPECT_TRUE(javaRan(*bundle, "old"));
}

INSTANTIATE_TEST_SUITE_P(SelfUpdate, FileSystemErrorTest, ::testing::Values(std::make_tuple(Piece::Application, SIGKILL)),
                         [](const ::testing::TestParamInfo<std::tuple<Piece, int>>&) { return std::string("Deflated"); });

// A bundle folder the updater may not write: nothing is staged, the
// installed bundle stays and the player is told.
TEST_P(FileSystemErrorTest, UnwritableBundleFolderKeepsTheOldBundleAndTellsThePlayer) {
    std::unique_ptr<LauncherBundle> bundle = freshBundle();
    ASSERT_TRUE(bundle);
    mServer.setResponse(kManifestPath, 200, manifest());
    Lines prefix;
    if (geteuid() == 0) {
        // Root writes anywhere: the updater runs as nobody, to whom only the
        // home, data and work folders are given; the bundle stays root's.
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not available";
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        ASSERT_EQ(0, chmod(bundle->root().c_str(), 0755));
        for (const std::string& folder : {bundle->homePath(), bundle->dataHome(), workDir(*bundle)})
            ASSERT_EQ(0, testing_support::runCommand("chown -R 65534:65534 " + testing_support::shellQuote(folder)));
    } else {
        ASSERT_EQ(0, chmod(bundle->bundlePath().c_str(), 0555));
    }
    std::string root = fs::canonical(bundle->bundlePath()).string();
    Lines argv = prefix;
    for (const std::string& argument :
         {bundle->updaterExecutablePath(), std::string("--nativePath"), root, std::string("--nativeStartupPath"),
          root + "/Contents", std::string("--nativeExecutable"), root + "/Contents/MacOS/launcher",
          std::string("--workDir"), workDir(*bundle)})
        argv.push_back(argument);
    // The test CA where nobody may read it.
    const std::string ca = bundle->root() + "/ca.pem";
    fs::copy_file(mServer.caBundlePath(), ca);
    chmod(ca.c_str(), 0644);
    Lines env = bundle->environment({"ORVANTA_MANIFEST_HOST=" + mServer.hostAndPort(), "ORVANTA_CA_BUNDLE=" + ca});
    ProcessResult result = testing_support::runProcess(argv, env, bundle->root(), seconds(120));
    EXPECT_TRUE(mReaper.waitForAll(seconds(60)));
    chmod(bundle->bundlePath().c_str(), 0755);

    EXPECT_EQ(1, result.exitStatus) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("Orvanta updater: Unable to update the Orvanta Native Launcher"))
        << result.err << readFile(bundle->updaterLogPath());
    EXPECT_EQ("old", installedVersion(*bundle)) << readFile(bundle->updaterLogPath());
    EXPECT_NE(std::string::npos, readFile(bundle->updaterLogPath()).find("Keeping the installed application: "))
        << readFile(bundle->updaterLogPath());
}

}  // namespace

namespace {

// The ways a journal is found damaged: a torn write or a bad disk.
struct Damage {
    const char* what;
    std::string (*apply)(const std::string& journal);
};
const Damage kDamages[] = {
    {"its last line lost",
     [](const std::string& j) {
         size_t end = j.find_last_of('\n', j.size() >= 2 ? j.size() - 2 : 0);
         return end == std::string::npos ? std::string() : j.substr(0, end + 1);
     }},
    {"its last byte lost", [](const std::string& j) { return j.substr(0, j.empty() ? 0 : j.size() - 1); }},
    {"cut in half", [](const std::string& j) { return j.substr(0, j.size() / 2); }},
    {"emptied", [](const std::string&) { return std::string(); }},
};

// The self-update that carries the installed runtime over, stopped at
// every step, its journal then damaged: the next start runs a whole
// installation (old or new, with its runtime), and nothing is left behind.
class TornJournalTest : public InstallationFaultTest {};

TEST_P(TornJournalTest, DamagedJournalAtEveryStopStillEndsInAWholeInstallation) {
    size_t steps = 0;
    ASSERT_NO_FATAL_FAILURE(countSteps(steps));
    size_t damaged = 0, runnable = 0;
    for (size_t step = 1; step <= steps; ++step) {
        for (const Damage& damage : kDamages) {
            const std::string at = "stopped at step " + std::to_string(step) + ", the journal " + damage.what;
            std::unique_ptr<LauncherBundle> bundle = freshBundle();
            ASSERT_TRUE(bundle);
            mServer.setResponse(kManifestPath, 200, manifest());
            runUpdater(*bundle, {"ORVANTA_FAULT_STEP=" + std::to_string(step)});
            const std::string journal = bundle->bundlePath() + "/.update.journal";
            // Without a journal there is nothing to damage: one round is enough.
            if (!fs::exists(journal)) {
                if (&damage != &kDamages[0]) continue;
            } else {
                ++damaged;
                ASSERT_TRUE(testing_support::writeFile(journal, damage.apply(readFile(journal)))) << at;
            }
            std::string version;
            const bool ran = startRunsWholeInstallation(*bundle, version);
            EXPECT_TRUE(ran) << at << ": " << version << "\n" << readFile(bundle->logPath());
            if (ran) ++runnable;
        }
    }
    std::cout << "self-update with a damaged journal: " << steps << " stops, " << damaged
              << " damaged journals, " << runnable << " starts ran a whole installation" << std::endl;
    EXPECT_GT(damaged, 0u);
}

INSTANTIATE_TEST_SUITE_P(SelfUpdate, TornJournalTest, ::testing::Values(std::make_tuple(Piece::Application, SIGKILL)),
                         [](const ::testing::TestParamInfo<std::tuple<Piece, int>>&) { return std::string("Kill"); });

// A file system that cannot swap folders (the seam makes the swap report
// that): the self-update moves the trees by two renames instead, and the
// restarted launcher runs the new bundle. Stopped at each step, the next
// start runs a whole installation, except in the one instant between the
// renames, where no Contents exists; the set-aside tree is then whole and
// the next recovery puts it back.
class SwapFallbackTest : public InstallationFaultTest {};

TEST_P(SwapFallbackTest, BundleIsMovedInByTwoRenamesWhereItCannotBeSwapped) {
    const std::string seam = "ORVANTA_FAULT_NO_EXCHANGE=1";
    TempDir traceDir;
    size_t steps = 0;
    {
        std::unique_ptr<LauncherBundle> bundle = freshBundle();
        ASSERT_TRUE(bundle);
        mServer.setResponse(kManifestPath, 200, manifest());
        ProcessResult result = runUpdater(*bundle, {seam, "ORVANTA_FAULT_TRACE=" + traceDir.file("steps.txt")});
        EXPECT_EQ(0, result.exitStatus) << result.err;
        EXPECT_EQ("new", installedVersion(*bundle)) << readFile(bundle->updaterLogPath());
        EXPECT_TRUE(javaRan(*bundle, "new"));
        EXPECT_NE(std::string::npos, readFile(bundle->updaterLogPath()).find("cannot swap folders"));
        steps = readLines(traceDir.file("steps.txt")).size();
    }
    size_t runnable = 0, betweenRenames = 0;
    for (size_t step = 1; step <= steps; ++step) {
        const std::string at = "stopped at step " + std::to_string(step);
        std::unique_ptr<LauncherBundle> bundle = freshBundle();
        ASSERT_TRUE(bundle);
        mServer.setResponse(kManifestPath, 200, manifest());
        runUpdater(*bundle, {seam, "ORVANTA_FAULT_STEP=" + std::to_string(step)});
        if (!fs::exists(bundle->contentsPath())) {
            ++betweenRenames;
            EXPECT_TRUE(fs::is_regular_file(bundle->bundlePath() + "/.update/Contents.replaced/MacOS/launcher")) << at;
            continue;
        }
        std::string version;
        const bool ran = startRunsWholeInstallation(*bundle, version);
        EXPECT_TRUE(ran) << at << ": " << version << "\n" << readFile(bundle->logPath());
        if (ran) ++runnable;
    }
    std::cout << "self-update by two renames: " << steps << " stops, " << runnable
              << " left a runnable installation, " << betweenRenames << " fell between the renames" << std::endl;
    EXPECT_EQ(1u, betweenRenames);
    EXPECT_EQ(steps - betweenRenames, runnable);
}

INSTANTIATE_TEST_SUITE_P(SelfUpdate, SwapFallbackTest, ::testing::Values(std::make_tuple(Piece::Application, SIGKILL)),
                         [](const ::testing::TestParamInfo<std::tuple<Piece, int>>&) { return std::string("Kill"); });

// A process of the player's own user steers the self-update while it runs:
// the updater stops itself at a step (the fault-injection seam with
// SIGSTOP), the attack is made, and it goes on. What ends at Contents is
// the tree that was checked or the installed one, and nothing outside
// changes.
class LinkAttackTest : public InstallationFaultTest {
protected:
    // The number of the step named what in a whole run's trace.
    size_t stepNamed(const std::string& what) {
        TempDir traceDir;
        std::unique_ptr<LauncherBundle> bundle = freshBundle();
        if (!bundle) return 0;
        mServer.setResponse(kManifestPath, 200, manifest());
        runUpdater(*bundle, {"ORVANTA_FAULT_TRACE=" + traceDir.file("steps.txt")});
        for (const std::string& line : readLines(traceDir.file("steps.txt")))
            if (line.size() > what.size() && line.compare(line.size() - what.size(), what.size(), what) == 0)
                return std::stoul(line);
        return 0;
    }

    // Runs the updater until it stops itself at step, makes the attack,
    // lets it go on and waits for its end.
    ProcessResult runAttacked(const LauncherBundle& bundle, size_t step, const std::function<void()>& attack) {
        mServer.setResponse(kManifestPath, 200, manifest());
        testing_support::RunningProcess updater(
            updaterArguments(bundle),
            environment(bundle, {"ORVANTA_FAULT_STEP=" + std::to_string(step), "ORVANTA_FAULT_SIGNAL=STOP"}),
            bundle.root());
        EXPECT_TRUE(updater.started());
        EXPECT_TRUE(waitForStop(updater.pid())) << "the updater never reached step " << step;
        attack();
        updater.signal(SIGCONT);
        ProcessResult result = updater.wait(seconds(120));
        EXPECT_TRUE(mReaper.waitForAll(seconds(120)));
        return result;
    }

    static bool waitForStop(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t changed = ::waitpid(pid, &status, WUNTRACED | WNOHANG);
            if (changed == pid) return WIFSTOPPED(status);
            if (changed < 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // An outside folder holding a fake bundle tree whose launcher is a script.
    static std::string makeFakeTree(const std::string& folder) {
        const std::string launcher = folder + "/Contents/MacOS/launcher";
        fs::create_directories(folder + "/Contents/MacOS");
        testing_support::writeFile(launcher, "#!/bin/sh\necho fake\n");
        fs::permissions(launcher, fs::perms(0755));
        return launcher;
    }
};

TEST_P(LinkAttackTest, ALinkAtTheStagingFolderAfterTheJournalMovesNothingOutsideIn) {
    const size_t swap = stepNamed("swap in the new bundle");
    ASSERT_GT(swap, 0u);
    struct Case {
        const char* what;
        bool removeStaging;    // the real staging folder is removed, not moved away
        const char* expected;  // the installation the next start runs
    };
    const Case cases[] = {{"staging folder moved away", false, "new"}, {"staging folder removed", true, "old"}};
    for (const Case& c : cases) {
        std::unique_ptr<LauncherBundle> bundle = freshBundle();
        ASSERT_TRUE(bundle);
        TempDir outside;
        const std::string fakeLauncher = makeFakeTree(outside.path());
        const std::string staging = bundle->bundlePath() + "/.update";
        runAttacked(*bundle, swap, [&] {
            if (c.removeStaging)
                fs::remove_all(staging);
            else
                fs::rename(staging, bundle->root() + "/moved-staging");
            fs::create_directory_symlink(outside.path(), staging);
        });
        EXPECT_EQ(Lines{"Contents"}, namesIn(outside.path())) << c.what;
        EXPECT_EQ(Lines{"launcher"}, namesIn(outside.path() + "/Contents/MacOS")) << c.what;
        EXPECT_TRUE(readFile(fakeLauncher) == "#!/bin/sh\necho fake\n") << c.what << ": the fake launcher changed";
        EXPECT_NE(sha1OfFile(fakeLauncher), sha1OfFile(bundle->executablePath())) << c.what;
        std::string version;
        EXPECT_TRUE(startRunsWholeInstallation(*bundle, version))
            << c.what << ": " << version << "\n" << readFile(bundle->updaterLogPath());
        EXPECT_EQ(c.expected, version) << c.what << "\n" << readFile(bundle->updaterLogPath());
    }
}

TEST_P(LinkAttackTest, ATreeSwappedIntoTheStagingFolderAfterTheCheckIsSwappedBackAndRefused) {
    const size_t swap = stepNamed("swap in the new bundle");
    ASSERT_GT(swap, 0u);
    std::unique_ptr<LauncherBundle> bundle = freshBundle();
    ASSERT_TRUE(bundle);
    const std::string staging = bundle->bundlePath() + "/.update";
    runAttacked(*bundle, swap, [&] {
        fs::rename(staging + "/Contents", staging + "/checked");
        makeFakeTree(staging);
    });
    EXPECT_NE(std::string::npos,
              readFile(bundle->updaterLogPath())
                  .find("Keeping the installed application: the tree swapped in was not the one checked"))
        << readFile(bundle->updaterLogPath());
    std::string version;
    EXPECT_TRUE(startRunsWholeInstallation(*bundle, version)) << version;
    EXPECT_EQ("old", version);
}

TEST_P(LinkAttackTest, LinksPlantedBeforeTheMarksAreNeverFollowedAndFailTheCheck) {
    const size_t mark = stepNamed("mark the staged executables");
    ASSERT_GT(mark, 0u);
    std::unique_ptr<LauncherBundle> bundle = freshBundle();
    ASSERT_TRUE(bundle);
    TempDir outside;
    const std::string launcherVictim = outside.file("launcher-victim"), updaterVictim = outside.file("updater-victim");
    for (const std::string& victim : {launcherVictim, updaterVictim}) {
        testing_support::writeFile(victim, "outside");
        fs::permissions(victim, fs::perms(0600));
    }
    const std::string staged = bundle->bundlePath() + "/.update/Contents";
    runAttacked(*bundle, mark, [&] {
        const std::string launcher = staged + "/MacOS/launcher";
        const std::string updater = staged + "/Orvanta Updater.app/Contents/MacOS/nativeUpdater";
        fs::remove(launcher);
        fs::create_symlink(launcherVictim, launcher);
        fs::remove(updater);
        fs::create_symlink(updaterVictim, updater);
    });
    for (const std::string& victim : {launcherVictim, updaterVictim}) {
        EXPECT_EQ(fs::perms(0600), fs::status(victim).permissions() & fs::perms::mask) << victim;
        EXPECT_EQ("outside", readFile(victim));
    }
    EXPECT_NE(std::string::npos, readFile(bundle->updaterLogPath()).find("is a symbolic link"))
        << readFile(bundle->updaterLogPath());
    std::string version;
    EXPECT_TRUE(startRunsWholeInstallation(*bundle, version)) << version;
    EXPECT_EQ("old", version);
}

INSTANTIATE_TEST_SUITE_P(SelfUpdate, LinkAttackTest, ::testing::Values(std::make_tuple(Piece::Application, SIGSTOP)),
                         [](const ::testing::TestParamInfo<std::tuple<Piece, int>>&) { return std::string("Stop"); });

}  // namespace
