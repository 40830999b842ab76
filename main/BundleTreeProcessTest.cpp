// A new bundle installed by its file list: the installed updater, started
// from a temporary bundle as the hand-over starts it, against a loopback
// HTTPS server serving a release whose only change is the runtime (a new
// version folder, a changed library, a changed and a new file, a
// class-data archive to be made here). It builds the new tree from the
// installed one by patches, falls back to the whole zip once when a patch
// is damaged or an installed file is missing, and leaves a runnable bundle
// when it is killed at any step. The launcher started afterwards must run
// the new runtime, or the old one, whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testing/ArchiveBuilders.h"
#include "testing/BundleTreeRelease.h"
#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/LogLines.h"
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
using testing_support::sha256OfFile;
using Lines = std::vector<std::string>;
using std::chrono::seconds;

// Folder name of the runtime that freshBundle() installs. The same-folder test also gives it to
// the new release, so there the name alone cannot tell the two apart.
const std::string kOldRuntime = "17-test";
const std::string kNewRuntime = "17-new";
// Relative to the bundle and ending in a slash, so that a version can be appended directly:
// "Contents/runtime/jre-x64/17-test". treeOf() forms its keys the same way, which lets classData()
// be looked up among them.
const std::string kKind = "Contents/runtime/jre-x64/";
const std::string kZipPath = "/files/bundle.zip";
const std::string kTreeUrlPath = "/files/tree";
// Compared by countOf() as the end of a log line; its parenthesis closes the one that opens before
// the reason.
const std::string kFallbackEnd = "); the whole bundle zip is fetched instead";

// Every regular file below a bundle's Contents, by its path below the
// bundle, with its SHA-256 and mode.
std::map<std::string, std::string> treeOf(const std::string& bundle) {
    std::map<std::string, std::string> files;
    std::error_code error;
    // With the error_code forms a folder that cannot be read ends the walk instead of throwing. A
    // missing Contents thus gives an empty map, which differenceOf() then reports as missing
    // files.
    for (fs::recursive_directory_iterator it(bundle + "/Contents", error), end; !error && it != end;
         it.increment(error)) {
        // is_regular_file() follows links, so links have to be ruled out first; they take no part
        // in the comparison.
        if (it->is_symlink() || !it->is_regular_file()) continue;
        struct stat info {};
        ::lstat(it->path().c_str(), &info);
        // The mode is written in decimal: a file of mode 0755 ends in " 493" and one of mode 0644
        // in " 420". A file with the right bytes but other permissions therefore counts as
        // different.
        files[fs::relative(it->path(), bundle).string()] =
            sha256OfFile(it->path().string()) + " " + std::to_string(info.st_mode & 07777);
    }
    return files;
}

// The first difference between two trees, in words; "" when they are equal.
std::string differenceOf(const std::map<std::string, std::string>& expected,
                         const std::map<std::string, std::string>& found) {
    // Missing and changed files are looked for first, in path order; files that only the found
    // tree has are reported when everything expected matches.
    for (const auto& [path, value] : expected) {
        auto at = found.find(path);
        if (at == found.end()) return path + " is missing";
        if (at->second != value) return path + " is " + at->second + ", not " + value;
    }
    for (const auto& [path, value] : found)
        if (expected.count(path) == 0) return path + " is there too";
    return "";
}

size_t countOf(const Lines& lines, const std::string& prefix, const std::string& suffix = "") {
    // The length test must come before compare(): on a line shorter than the suffix the
    // subtraction would wrap round and compare() would throw. An empty suffix matches every line
    // that has the prefix.
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind(prefix, 0) == 0 && line.size() >= suffix.size() &&
               line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
    }));
}

class BundleTreeProcessTest : public ::testing::Test {
protected:
    // Every test gets a server and a release of its own. A failed ASSERT here keeps the test body
    // from running, so the tests may take mRelease and both trees as filled in.
    void SetUp() override {
        ASSERT_NE(0, mServer.port());
        mServer.setDocumentRoot(site());
        // Serves only as the source that makeRelease() copies; each test installs another bundle
        // to run the updater on.
        std::unique_ptr<LauncherBundle> installed = freshBundle();
        ASSERT_TRUE(installed) << "cmake --install of the bundle failed";
        ASSERT_TRUE(makeRelease(*installed)) << "the new release could not be made";
    }

    std::string site() const { return mDir.path() + "/site"; }
    std::string oldBundle() const { return mDir.path() + "/old/Orvanta.app"; }
    std::string newBundle() const { return mDir.path() + "/new/Orvanta.app"; }
    static std::string workDir(const LauncherBundle& bundle) { return bundle.root() + "/work"; }

    // A fresh installation: the bundle with a runtime of its own (real
    // files, as a release installs it) and the recording jar.
    std::unique_ptr<LauncherBundle> freshBundle() {
        auto bundle = std::make_unique<LauncherBundle>();
        if (!bundle->installed()) return nullptr;
        std::error_code error;
        fs::create_directories(bundle->contentsPath() + "/runtime/jre-x64", error);
        // Without copy_symlinks a recursive copy follows links, so a linked file in the source
        // runtime arrives as a real file, which treeOf() then includes.
        fs::copy(ORVANTA_TEST_RUNTIME, bundle->contentsPath() + "/runtime/jre-x64/" + kOldRuntime,
                 fs::copy_options::recursive, error);
        // The jar goes into the folder that is later passed as --workDir. The manifest names the
        // SHA-1 of this same jar, so the jar is no part of the update.
        bundle->installJar(TestJar::Recording, workDir(*bundle));
        return error ? nullptr : std::move(bundle);
    }

    // The old release as installed, and the new one: the same launcher and
    // updater, the runtime under its new version with its library changed
    // (bytes appended: the same program), its release note changed, a file
    // added and its class-data archive made here; served as a tree and as
    // the whole zip.
    bool makeRelease(const LauncherBundle& installed, const std::string& newRuntime = kNewRuntime) {
        std::error_code error;
        // Set before anything else because classData(), used further down, builds its path from
        // it.
        mNewRuntime = newRuntime;
        // The same-folder test calls this a second time after SetUp(). Removing the site as well
        // keeps patches of the earlier release from being served, and keeps zip from adding to an
        // archive that already exists.
        for (const std::string& folder : {mDir.path() + "/old", mDir.path() + "/new", site()}) fs::remove_all(folder, error);
        for (const std::string& bundle : {oldBundle(), newBundle()}) {
            fs::create_directories(bundle, error);
            fs::copy(installed.contentsPath(), bundle + "/Contents",
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        }
        const std::string runtime = newBundle() + "/" + kKind + newRuntime;
        // Old and new start as equal copies, and the rename alone makes the new version folder.
        // When both releases share the name there is nothing to move.
        if (newRuntime != kOldRuntime) fs::rename(newBundle() + "/" + kKind + kOldRuntime, runtime, error);
        if (error) return false;
        const std::string library = runtime + "/lib/server/libjvm.so";
        // Three kinds of difference are made here: a large file that grows by 4096 bytes, a small
        // one that gains a line, and one with no counterpart in the old release. They are the
        // three files that the patch test expects to be fetched.
        if (!testing_support::writeFile(library, readFile(library) + std::string(4096, 'n')) ||
            !testing_support::writeFile(runtime + "/release", readFile(runtime + "/release") + "BUILD=\"new\"\n") ||
            !testing_support::writeFile(runtime + "/lib/added.properties", "added=true\n"))
            return false;
        // The mode is part of what treeOf() compares, so it is set outright and does not depend on
        // how the file was rewritten.
        fs::permissions(library, static_cast<fs::perms>(0755), error);
        // The pair matches the new runtime folder with the installed one, so that files are
        // compared across the changed name. The class-data archive is passed separately, as a file
        // that the new tree does not contain.
        if (!testing_support::writeTreeRelease(oldBundle(), newBundle(), {{kKind + newRuntime, kKind + kOldRuntime}},
                                               {classData()}, site() + kTreeUrlPath, mServer.url(kTreeUrlPath),
                                               mRelease))
            return false;
        fs::create_directories(site() + "/files", error);
        const std::string zip = site() + kZipPath;
        // Run from inside the new bundle so that the entry names start with Contents. -0 stores
        // the files uncompressed and -X leaves out extra file attributes.
        if (testing_support::runCommand("cd " + testing_support::shellQuote(newBundle()) + " && zip -q -r -X -0 " +
                                        testing_support::shellQuote(zip) + " Contents") != 0)
            return false;
        // Taken after the last change to either bundle: these maps are what installedRelease()
        // judges an installation by.
        mNewTree = treeOf(newBundle());
        mOldTree = treeOf(oldBundle());
        return true;
    }

    // The manifest of the new release: only the runtime version differs.
    std::string manifest(const std::string& tree) const {
        // The launcher hashed here is a copy of the installed one, so neither jar nor launcher
        // gives a reason to update. The tree text is inserted as it is, which lets a test list
        // something other than what writeTreeRelease() made. The zip's hash is read from disk at
        // each call.
        const std::string jar = sha1OfFile(testing_support::testJarPath(TestJar::Recording));
        return "{\"java\": {\"sha1\": \"" + jar + "\"}, \"osx\": {\"apphash\": \"" +
               sha1OfFile(newBundle() + "/Contents/MacOS/launcher") + "\", \"applink\": \"" + mServer.url(kZipPath) +
               "\", \"downloadhash\": \"" + sha1OfFile(site() + kZipPath) + "\", \"64\": {\"jre\": {\"version\": \"" +
               mNewRuntime + "\"}}, \"tree\": " + tree + "}}";
    }

    Lines environment(const LauncherBundle& bundle, const Lines& extra) const {
        return bundle.environmentFor(mServer, extra);
    }

    ProcessResult runUpdater(const LauncherBundle& bundle, const Lines& extraEnvironment) {
        // Resolved to a path without links, the form in which javaRan() expects the library folder
        // in the launcher's log. canonical() throws if the bundle does not exist.
        const std::string root = fs::canonical(bundle.bundlePath()).string();
        const Lines argv = {bundle.updaterExecutablePath(), "--nativePath", root, "--nativeStartupPath",
                            root + "/Contents", "--nativeExecutable", root + "/Contents/MacOS/launcher",
                            "--workDir", workDir(bundle)};
        ProcessResult result =
            testing_support::runProcess(argv, environment(bundle, extraEnvironment), bundle.root(), seconds(120));
        // The launcher it restarts after a whole run has ended too.
        EXPECT_TRUE(mReaper.waitForAll(seconds(120)));
        return result;
    }

    // The launcher started with no manifest to be had.
    void runLauncherOffline(const LauncherBundle& bundle) {
        // This replaces the manifest response for good: a test that wants another updater run has
        // to set the manifest again, as the kill test does.
        mServer.setResponse(kManifestPath, 404, "");
        runLauncher(bundle);
    }
    void runLauncher(const LauncherBundle& bundle) {
        // The launcher that the updater restarted may have left a record. Without removing it,
        // javaRan() could take that earlier start for this one.
        fs::remove(bundle.javaRecordPath());
        testing_support::runProcess({bundle.executablePath(), "--workDir", workDir(bundle)}, environment(bundle, {}),
                                    bundle.root(), seconds(120));
        EXPECT_TRUE(mReaper.waitForAll(seconds(60)));
    }

    // "old" or "new" when the installed bundle is that release, whole (the
    // new one with its class-data archive); what differs otherwise.
    std::string installedRelease(const LauncherBundle& bundle) const {
        // Both lie beside Contents, where treeOf() does not look, so they are checked separately.
        // Even a whole tree does not count as a finished installation while one of them remains.
        for (const std::string& leftover : {bundle.bundlePath() + "/.update", bundle.bundlePath() + "/.update.journal"})
            if (fs::exists(leftover)) return "a leftover " + leftover;
        std::map<std::string, std::string> found = treeOf(bundle.bundlePath());
        // Compared before the class-data archive is taken out of the map, since the old release
        // has to match exactly as it was installed.
        if (differenceOf(mOldTree, found).empty()) return "old";
        // mNewTree has no such archive, so it is removed before the comparison and its presence
        // remembered. A tree installed from the zip lacks it and gives "new without its class-data
        // archive".
        const bool madeHere = found.erase(classData()) == 1;
        const std::string difference = differenceOf(mNewTree, found);
        if (difference.empty()) return madeHere ? "new" : "new without its class-data archive";
        // The tree is read again because the archive has been erased from found, and the
        // comparison with the old release needs the full one.
        return "neither: " + difference + "; old: " + differenceOf(mOldTree, treeOf(bundle.bundlePath()));
    }

    // The Java launcher ran with the runtime of that release.
    bool javaRan(const LauncherBundle& bundle, const std::string& release) const {
        // A record of fewer than two lines does not count as a start of Java.
        if (readLines(bundle.javaRecordPath()).size() < 2) return false;
        // The whole line must match. With mNewRuntime "17-new" it ends in
        // "/runtime/jre-x64/17-new/lib". When both releases use the same folder the line is the
        // same for both, and only installedRelease() tells them apart.
        const std::string line = "Java lib dir: -Djava.library.path=" + fs::canonical(bundle.contentsPath()).string() +
                                 "/runtime/jre-x64/" + (release == "new" ? mNewRuntime : kOldRuntime) + "/lib";
        const Lines log = readLines(bundle.logPath());
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    // Adopts what the updater starts detached; declared first, ends last.
    DescendantReaper mReaper;
    TempDir mDir;
    HttpsTestServer mServer;
    // Filled by writeTreeRelease(): tree is the manifest's JSON text, fetched maps a path in the
    // bundle to the name of its download below the tree's URL, and fetchedBytes is the total the
    // updater's log must state.
    testing_support::TreeRelease mRelease;
    std::map<std::string, std::string> mOldTree, mNewTree;
    std::string mNewRuntime = kNewRuntime;
    std::string classData() const { return kKind + mNewRuntime + "/lib/server/classes.jsa"; }
};

// The log, the server's request counts and the installed files are checked separately, so an
// update that ends with the right tree but took the zip to get there still fails.
TEST_F(BundleTreeProcessTest, ARuntimeUpdateIsInstalledByPatches) {
    std::unique_ptr<LauncherBundle> bundle = freshBundle();
    ASSERT_TRUE(bundle);
    mServer.setResponse(kManifestPath, 200, manifest(mRelease.tree));
    ProcessResult result = runUpdater(*bundle, {});
    const Lines log = readLines(bundle->updaterLogPath());
    ASSERT_EQ(0, result.exitStatus) << result.err;

    EXPECT_EQ(1u, countOf(log, "The manifest names runtime \"" + kNewRuntime + "\" where \"" + kOldRuntime +
                                   "\" is installed: the bundle brings it"))
        << testing_support::indented(log);
    // The number comes from the release itself, so one file fetched twice or one fetched
    // needlessly would change the line and fail the match.
    EXPECT_EQ(1u, countOf(log, "Installed the new bundle from its file list: " +
                                   std::to_string(mRelease.fetchedBytes) + " bytes fetched"))
        << testing_support::indented(log);
    EXPECT_EQ(0u, countOf(log, "The new bundle cannot be built")) << testing_support::indented(log);
    EXPECT_EQ(0u, mServer.requestCount(kZipPath)) << "the whole zip is not fetched";
    std::string requested;
    // Collected only to be shown when one of the counts below is wrong.
    for (const testing_support::RecordedRequest& request : mServer.requests()) requested += "\n  " + request.requestLine;
    for (const auto& [path, name] : mRelease.fetched)
        EXPECT_EQ(1u, mServer.requestCount(kTreeUrlPath + "/" + name)) << path << requested;
    // Unchanged files must not be among the downloads although their folder has a new name, and
    // neither may the class-data archive.
    EXPECT_EQ(3u, mRelease.fetched.size()) << "the library, the release note and the added file";
    EXPECT_EQ("new", installedRelease(*bundle));
    EXPECT_FALSE(fs::exists(bundle->bundlePath() + "/.update-tree"));
    // The restarted launcher ran the new runtime, and so does the next start.
    EXPECT_TRUE(javaRan(*bundle, "new")) << readFile(bundle->logPath());
    // With the manifest gone, this start can rely only on what is installed.
    runLauncherOffline(*bundle);
    EXPECT_TRUE(javaRan(*bundle, "new")) << readFile(bundle->logPath());
    std::cout << "runtime update by patches: " << mRelease.fetchedBytes << " bytes fetched, whole zip "
              << fs::file_size(site() + kZipPath) << " bytes" << std::endl;
}

// A runtime whose folder keeps its name: the installed files that differ
// from the listed ones tell that the bundle is outdated.
TEST_F(BundleTreeProcessTest, ARuntimeUpdateInTheSameFolderIsFoundAndInstalledByPatches) {
    std::unique_ptr<LauncherBundle> bundle = freshBundle();
    ASSERT_TRUE(bundle);
    // Replaces the release that SetUp() made. The manifest now names the runtime version that is
    // already installed, so a comparison of versions finds nothing to do and only the file list
    // can show the difference.
    ASSERT_TRUE(makeRelease(*bundle, kOldRuntime));
    mServer.setResponse(kManifestPath, 200, manifest(mRelease.tree));
    ProcessResult result = runUpdater(*bundle, {});
    const Lines log = readLines(bundle->updaterLogPath());
    ASSERT_EQ(0, result.exitStatus) << result.err;
    EXPECT_EQ(1u, countOf(log, "The installed bundle is not the one the manifest lists (" + kKind + kOldRuntime))
        << testing_support::indented(log);
    EXPECT_EQ(1u, countOf(log, "Installed the new bundle from its file list: ")) << testing_support::indented(log);
    EXPECT_EQ(0u, mServer.requestCount(kZipPath));
    EXPECT_EQ("new", installedRelease(*bundle));
    // Installed, the bundle is current: the next start hands over no more.
    runLauncher(*bundle);
    const Lines started = readLines(bundle->logPath());
    EXPECT_EQ(0u, countOf(started, "The installed bundle is not the one")) << testing_support::indented(started);
    EXPECT_EQ(0u, countOf(started, "We need to update!")) << testing_support::indented(started);
    EXPECT_TRUE(javaRan(*bundle, "new")) << testing_support::indented(started);
}

TEST_F(BundleTreeProcessTest, AFailureFallsBackToTheWholeZipOnceInTheSameRun) {
    const std::string library = kKind + kNewRuntime + "/lib/server/libjvm.so";
    const std::string patch = site() + kTreeUrlPath + "/" + mRelease.fetched[library];
    // A download's name is also the SHA-256 under which the tree lists it, so one value serves as
    // the file name above and as the text to be replaced in the list below.
    const std::string patchSha256 = mRelease.fetched[library];
    struct Case {
        const char* what;
        std::function<std::string(LauncherBundle&)> damage;  // the tree to list
        std::string reason;                                   // the fallback line's start
    };
    const std::string tree = mRelease.tree;
    // All cases damage the same served file, so its bytes are kept to be put back after each run.
    const std::string original = readFile(patch);
    const Case cases[] = {
        {"a patch damaged on the way",
         [&](LauncherBundle&) {
             // Half of the patch with other bytes after it no longer has the listed SHA-256, so
             // the failure is reported as one of the download.
             testing_support::writeFile(patch, original.substr(0, original.size() / 2) + "damage");
             return tree;
         },
         "The new bundle cannot be built from the installed one (a file of the new tree could not be downloaded"},
        {"a patch that does not make the listed file",
         [&](LauncherBundle&) {
             std::string damaged = original;
             // The exclusive or with 0x55 changes the byte whatever its value was, and the length
             // stays the same.
             damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
             testing_support::writeFile(patch, damaged);
             std::string listed = tree;
             const std::string from = "\"sha256\": \"" + patchSha256 + "\"";
             // Listing the damaged patch's own SHA-256 gets it past the download check, so that
             // the failure comes when the library is made from it. The text searched for must
             // match the list's spelling exactly, spaces included: if it is not found, replace()
             // throws.
             listed.replace(listed.find(from), from.size(), "\"sha256\": \"" + sha256OfFile(patch) + "\"");
             return listed;
         },
         "The new bundle cannot be built from the installed one (" + library + " could not be made"},
        {"an installed file missing",
         [&](LauncherBundle& bundle) {
             // This file is the same in both releases, so it would be taken from the installed
             // bundle and not fetched. The log names it by its path in the new release, hence
             // kNewRuntime in the reason below.
             fs::remove(bundle.contentsPath() + "/runtime/jre-x64/" + kOldRuntime + "/lib/jvm.cfg");
             return tree;
         },
         "The new bundle cannot be built from the installed one (the installed " + kKind + kNewRuntime +
             "/lib/jvm.cfg is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<LauncherBundle> bundle = freshBundle();
        ASSERT_TRUE(bundle);
        // The cases share one server, whose counts keep growing, so only the difference over this
        // run tells how often the zip was fetched.
        const size_t zipRequests = mServer.requestCount(kZipPath);
        mServer.setResponse(kManifestPath, 200, manifest(c.damage(*bundle)));
        ProcessResult result = runUpdater(*bundle, {});
        // Put back before any check, so that the next case starts from the intact patch whatever
        // this one finds.
        testing_support::writeFile(patch, original);
        const Lines log = readLines(bundle->updaterLogPath());
        EXPECT_EQ(0, result.exitStatus) << result.err;
        EXPECT_EQ(1u, countOf(log, "The new bundle cannot be built from the installed one", kFallbackEnd))
            << testing_support::indented(log);
        // Together with the count above this shows that the single fallback line is the one giving
        // this case's reason.
        EXPECT_EQ(1u, countOf(log, c.reason, kFallbackEnd)) << testing_support::indented(log);
        EXPECT_EQ(1u, mServer.requestCount(kZipPath) - zipRequests) << "the whole zip, once";
        EXPECT_EQ(1u, countOf(log, "Installed the new application bundle in ")) << testing_support::indented(log);
        EXPECT_EQ("new without its class-data archive", installedRelease(*bundle)) << "the zip's tree, modes kept";
        EXPECT_FALSE(fs::exists(bundle->bundlePath() + "/.update-tree"));
        EXPECT_TRUE(javaRan(*bundle, "new")) << readFile(bundle->logPath());
    }
}

// A first run without a kill records the steps; then each step gets a fresh bundle, a run killed
// there, an offline start and a further run to the end. The count comes from the trace, so steps
// added to the updater are covered without a change here.
TEST_F(BundleTreeProcessTest, AKillAtEveryStepOfThePatchedInstallLeavesARunnableBundle) {
    if (!ORVANTA_TEST_FAULT_INJECTION) GTEST_SKIP() << "the build has no fault injection";
    TempDir traceDir;
    const std::string trace = traceDir.file("steps.txt");
    size_t steps = 0;
    {
        std::unique_ptr<LauncherBundle> bundle = freshBundle();
        ASSERT_TRUE(bundle);
        mServer.setResponse(kManifestPath, 200, manifest(mRelease.tree));
        ProcessResult result = runUpdater(*bundle, {"ORVANTA_FAULT_TRACE=" + trace});
        ASSERT_EQ(0, result.exitStatus) << result.err;
        ASSERT_EQ("new", installedRelease(*bundle)) << readFile(bundle->updaterLogPath());
        // One non-empty line of the trace stands for one step at which a run can be stopped.
        for (const std::string& line : readLines(trace))
            if (!line.empty()) ++steps;
        // Guards against an empty or nearly empty trace, with which the loop below would pass
        // while testing little or nothing.
        ASSERT_GT(steps, 5u) << readFile(trace);
    }
    size_t runnable = 0, stoppedNew = 0;
    // Steps are numbered from 1, so the last value is the number of lines counted in the trace.
    for (size_t step = 1; step <= steps; ++step) {
        const std::string at = "killed at step " + std::to_string(step);
        std::unique_ptr<LauncherBundle> bundle = freshBundle();
        ASSERT_TRUE(bundle);
        mServer.setResponse(kManifestPath, 200, manifest(mRelease.tree));
        ProcessResult stopped = runUpdater(*bundle, {"ORVANTA_FAULT_STEP=" + std::to_string(step)});
        // Shows that the run really was stopped: one that ended by itself, before reaching the
        // step, would not report this signal.
        EXPECT_EQ(SIGKILL, stopped.signal) << at << ": " << stopped.err;
        // The launcher starts before the bundle is examined, so whatever the kill left half done
        // must be settled by this start, without the network. A leftover .update or journal makes
        // installedRelease() return neither "old" nor "new".
        runLauncherOffline(*bundle);
        const std::string release = installedRelease(*bundle);
        // The Java check uses the release just found, so a bundle whose files are of one release
        // while the other's runtime is started does not count. A new tree without its class-data
        // archive does not count either.
        if ((release == "old" || release == "new") && javaRan(*bundle, release)) {
            ++runnable;
            if (release == "new") ++stoppedNew;
        } else {
            ADD_FAILURE() << at << ": the start after it did not run a whole release (" << release << ")\n"
                          << readFile(bundle->logPath());
        }
        // The next run brings the update to its end.
        mServer.setResponse(kManifestPath, 200, manifest(mRelease.tree));
        // The offline start left a 404 in place of the manifest, hence the new response above. The
        // run is judged by the installed files, as it may find the update already complete.
        runUpdater(*bundle, {});
        EXPECT_EQ("new", installedRelease(*bundle)) << at << ", then run again";
        EXPECT_FALSE(fs::exists(bundle->bundlePath() + "/.update-tree")) << at << ", then run again";
    }
    std::cout << "patched install: " << steps << " kill points, " << runnable << " left a runnable bundle ("
              << steps - stoppedNew << " old, " << stoppedNew << " new)" << std::endl;
    // Each failing step has already been reported with its log; this states the total once more.
    EXPECT_EQ(steps, runnable);
}

}  // namespace
