// The launcher-archive and runtime installations on real LZMA and zip files,
// through the real platform.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "platform/PlatformOSX.h"
#include "tasks/FailMessageTask.h"
#include "tasks/InstallJavaTask.h"
#include "tasks/InstallLauncherTask.h"
#include "testing/ArchiveBuilders.h"
#include "testing/TaskEnvironment.h"
#include "util/SHA1.h"

namespace {

namespace fs = std::filesystem;
using testing_support::LzmaForm;
using testing_support::lzmaAlone;
using testing_support::readFile;
using testing_support::RecordingWindow;
using testing_support::TaskEnvironment;
using testing_support::writeFile;
using Lines = std::vector<std::string>;

// A window whose user closes it as soon as the given title appears: the
// close lands in the middle of the run, on the task's own thread.
class ClosingWindow : public RecordingWindow {
public:
    explicit ClosingWindow(std::string title) : mTitle(std::move(title)) {}
    void setTitle(std::string title) override {
        // Compared before the move below, which leaves title unspecified.
        bool closeNow = title == mTitle;
        RecordingWindow::setTitle(std::move(title));
        // The close comes after the title is recorded and before setTitle() returns, so the task
        // has its close action set but has not started installing. The result of close() is kept
        // so that a test can check that the close took effect.
        if (closeNow) closed = close();
    }
    bool closed = false;

private:
    std::string mTitle;
};

bool isExecutable(const std::string& path) {
    // Looks at the owner's execute bit only. A path that does not exist gives false as well, just
    // like a file without the bit.
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Names directly inside a folder, sorted.
Lines namesIn(const std::string& folder) {
    // The iteration order of a directory is unspecified, so the names are sorted to let tests
    // compare them with a literal list. A missing folder makes the iterator throw.
    Lines names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The environment of one installation: the temporary folder is the current
// directory (the runtime tree is relative to it) and the real platform
// unpacks.
class InstallTasksTest : public ::testing::Test {
protected:
    // The members are initialized before this body runs, so savedDirectory already holds the
    // directory the process started in.
    InstallTasksTest() { fs::current_path(env.dir.path()); }
    // A destructor's body runs before the members are destroyed, so the process has left the
    // temporary folder by the time env goes away.
    ~InstallTasksTest() override { fs::current_path(savedDirectory); }

    bool run(const TaskPointer& task, Window& window) {
        // Runs the task directly with an empty parent. Follow-ups are only queued in env.runner,
        // not run, so a test can inspect them afterwards.
        return task->run(env.runner, realPlatform, window, env.settings, TaskPointer());
    }
    Lines queued() const {
        Lines out;
        for (const auto& entry : env.runner.entries()) {
            auto* fail = dynamic_cast<FailMessageTask*>(entry.first.get());
            out.push_back(fail ? "fail(" + fail->mFailureMessage + ")" : "other");
        }
        return out;
    }

    // The current directory belongs to the whole process, so it has to be put back or later tests
    // would start in the wrong place.
    fs::path savedDirectory = fs::current_path();
    // Must stay above osx, which is constructed with env's log.
    TaskEnvironment env;
    PlatformOSX osx{env.log};
    Platform* realPlatform = &osx;
};

class InstallLauncherTaskTest : public InstallTasksTest {
protected:
    // Starts with an installed jar and the matching hash in the settings. The paths used here are
    // set by the member initializers below, which run before this body.
    InstallLauncherTaskTest() {
        writeFile(installed, "old launcher");
        env.settings.javaLauncherHash = sha1("old launcher");
    }
    // Both follow-up tasks are null, so a successful run leaves the queue empty and any entry must
    // be a failure message. An empty hash turns the check of the jar off.
    TaskPointer task(const std::string& expectedHash) {
        return env.factory.createInstallLauncherTask(prefix, TaskPointer(), TaskPointer(), expectedHash,
                                                     "Unable to update the Orvanta Game Launcher", false);
    }
    // The new jar compressed by the xz tool into the download's place.
    void downloaded(const std::string& jar) {
        writeFile(env.dir.file("plain.jar"), jar);
        // A fatal assertion in a helper returns from the helper only; the calling test goes on and
        // then fails at its own checks.
        ASSERT_TRUE(testing_support::lzmaWithTool(env.dir.file("plain.jar"), prefix + "tmp.jar.lzma"));
        fs::remove(env.dir.file("plain.jar"));
    }
    // Must hold after success and after failure alike: neither the compressed download nor the
    // decoded jar may stay beside the installed one.
    void noTemporaryFiles() {
        EXPECT_FALSE(fs::exists(prefix + "tmp.jar.lzma"));
        EXPECT_FALSE(fs::exists(prefix + "tmp.jar"));
    }

    // The prefix ends in a file name part, not in a slash, so the download's name is
    // "launchertmp.jar.lzma" in the launcher folder.
    std::string prefix = env.settings.launcherDir.getPath() + "/launcher";
    std::string installed = env.settings.launcherJar.getPath();
    // 16 characters of text and 100000 repeated ones give 100016 bytes, which compress to very
    // little.
    std::string newJar = "PK new launcher " + std::string(100000, 'j');
};

TEST_F(InstallLauncherTaskTest, ADecodedJarWithTheExpectedHashReplacesTheInstalledOne) {
    // The second pass has an empty expected hash and must install the same jar without the check.
    for (const std::string& expected : {sha1(newJar), std::string()}) {
        // Puts the old jar back, otherwise the second pass would find the new one already there
        // and prove nothing.
        writeFile(installed, "old launcher");
        downloaded(newJar);
        TaskEnvironment& e = env;
        TaskPointer install = task(expected);
        EXPECT_TRUE(run(install, e.window));
        EXPECT_EQ(newJar, readFile(installed)) << "expected hash: " << expected;
        noTemporaryFiles();
        EXPECT_TRUE(e.runner.entries().empty());
        EXPECT_FALSE(e.window.hasCloseAction());
    }
    Lines lines = env.logLines();
    ASSERT_GE(lines.size(), 2u);
    // Only the first two lines are compared, because the log holds both passes and the
    // installation may add lines of its own.
    EXPECT_EQ((Lines{"Installing java launcher", "Unpacking launcher"}), Lines(lines.begin(), lines.begin() + 2));
    const Lines calls = env.window.calls();
    // The first four calls belong to the first pass. Setting the close action does not show up
    // among them.
    EXPECT_EQ((Lines{"setIndeterminate(true)", "setTitle(Unpacking launcher)", "setText()", "setProgress(100)"}),
              Lines(calls.begin(), calls.begin() + 4));
}

// Each case breaks the installation at a different point, and all must end the same way: old jar
// kept, no temporary files, one failure message whose parent is the install task.
TEST_F(InstallLauncherTaskTest, AFailedInstallationKeepsTheInstalledJarAndShowsTheMessage) {
    const std::string good = lzmaAlone(newJar, LzmaForm::KnownSize);
    struct Case {
        const char* what;
        std::string compressed;  // empty: no download at all
        std::string expected;
    };
    // The first three cases give no whole jar. The last one decodes completely, so only the
    // comparison with the expected hash can reject it.
    const Case cases[] = {
        {"truncated stream", good.substr(0, good.size() / 2), sha1(newJar)},
        {"not LZMA at all", "<html>proxy login</html>", sha1(newJar)},
        {"no downloaded file", "", sha1(newJar)},
        {"decoded whole but not the manifest's jar", good, sha1("another jar")},
    };
    for (const Case& c : cases) {
        TaskEnvironment& e = env;
        // A new runner for each case keeps the count of queued tasks at one; a shared one would
        // still hold the earlier messages.
        TaskRunner runner(realPlatform, e.window, e.settings);
        // The case without a download relies on the previous case having removed its archive,
        // which noTemporaryFiles() has checked.
        if (!c.compressed.empty()) writeFile(prefix + "tmp.jar.lzma", c.compressed);
        TaskPointer install = task(c.expected);
        EXPECT_TRUE(install->run(runner, realPlatform, e.window, e.settings, TaskPointer())) << c.what;
        EXPECT_EQ("old launcher", readFile(installed)) << c.what;
        noTemporaryFiles();
        ASSERT_EQ(1u, runner.entries().size()) << c.what;
        auto* fail = dynamic_cast<FailMessageTask*>(runner.entries()[0].first.get());
        ASSERT_NE(nullptr, fail) << c.what;
        EXPECT_EQ("Unable to update the Orvanta Game Launcher", fail->mFailureMessage) << c.what;
        // The second part of an entry is the parent, which the failure message can fall back to
        // for its text.
        EXPECT_EQ(install, runner.entries()[0].second) << c.what;
        EXPECT_FALSE(e.window.hasCloseAction()) << c.what;
    }
}

// Made without the trailing parameters (no text passed): the text follows
// what was installed, as the check task chooses it.
TEST_F(InstallLauncherTaskTest, WithoutAGivenTextTheFailureNamesWhatWasInstalled) {
    // Nothing is downloaded, so both passes fail. With a stored hash the message carries flag
    // false, with an empty hash flag true; the flag is what tells the two passes apart.
    for (bool none : {false, true}) {
        TaskRunner runner(realPlatform, env.window, env.settings);
        env.settings.javaLauncherHash = none ? "" : sha1("old launcher");
        TaskPointer install = env.factory.createInstallLauncherTask(prefix, TaskPointer(), TaskPointer());
        EXPECT_TRUE(install->run(runner, realPlatform, env.window, env.settings, TaskPointer()));
        ASSERT_EQ(1u, runner.entries().size());
        auto* fail = dynamic_cast<FailMessageTask*>(runner.entries()[0].first.get());
        ASSERT_NE(nullptr, fail);
        EXPECT_EQ(none, fail->flag());
        EXPECT_EQ("Unable to update the Orvanta Game Launcher", fail->mFailureMessage);
    }
}

// The rename must also work when there is no jar to replace. The empty hash matches the state of a
// first installation.
TEST_F(InstallLauncherTaskTest, FirstInstallNeedsNoInstalledJar) {
    fs::remove(installed);
    env.settings.javaLauncherHash = "";
    downloaded(newJar);
    EXPECT_TRUE(run(task(sha1(newJar)), env.window));
    EXPECT_EQ(newJar, readFile(installed));
    noTemporaryFiles();
}

TEST_F(InstallLauncherTaskTest, AWindowClosedDuringTheRunChangesOnlyTheFollowUp) {
    downloaded(newJar);
    // run() sets this title after its close action and before install(), so the flag is already
    // true while the jar is being unpacked.
    ClosingWindow window("Unpacking launcher");
    TaskPointer success = env.factory.createWarnLogTask("success");
    TaskPointer failure = env.factory.createWarnLogTask("failure");
    TaskPointer install = env.factory.createInstallLauncherTask(prefix, success, failure, sha1(newJar));
    EXPECT_TRUE(run(install, window));
    EXPECT_TRUE(window.closed);
    EXPECT_EQ(newJar, readFile(installed)) << "the new jar stays installed";
    ASSERT_EQ(1u, env.runner.entries().size());
    // Both follow-ups were given, so finding the failure task alone shows that the close made the
    // choice, not a missing task.
    EXPECT_EQ(failure, env.runner.entries()[0].first);
    EXPECT_FALSE(window.hasCloseAction());
}

// The user closes the window from the window's own thread while
// installations run: each run sees the close or not, never afterwards (the
// sanitizer build watches the flag's lifetime).
TEST_F(InstallLauncherTaskTest, CloseRacedFromAnotherThread) {
    // Both atomics are declared before the thread, whose lambda holds references to them until it
    // is joined.
    std::atomic<bool> stop{false};
    std::atomic<int> closes{0};
    std::thread user([&] {
        while (!stop) {
            // Counts only the closes that report true, meaning that they met a close action.
            // Between two runs there is none, and close() must cope with that.
            if (env.window.close()) ++closes;
            std::this_thread::yield();
        }
    });
    // At least 30 runs, and more until a close has met one in flight.
    for (int i = 0; i < 30 || (closes == 0 && i < 3000); ++i) {
        downloaded(newJar);
        TaskRunner runner(realPlatform, env.window, env.settings);
        TaskPointer failure = env.factory.createWarnLogTask("closed");
        TaskPointer install = env.factory.createInstallLauncherTask(prefix, TaskPointer(), failure, sha1(newJar));
        EXPECT_TRUE(install->run(runner, realPlatform, env.window, env.settings, TaskPointer()));
        // Whether or not a close was seen, the jar must be replaced, so this holds for every
        // interleaving of the two threads.
        EXPECT_EQ(newJar, readFile(installed));
        EXPECT_FALSE(env.window.hasCloseAction());
    }
    // Has to come before join(), because the thread loops until it sees the flag.
    stop = true;
    user.join();
    // The race was run: the user's closes met installations in flight.
    EXPECT_GT(closes.load(), 0);
    noTemporaryFiles();
}

class InstallJavaTaskTest : public InstallTasksTest {
protected:
    // Starts with runtime 17 installed while the settings ask for 18. The base fixture has already
    // changed into the temporary folder, so the relative path is created there.
    InstallJavaTaskTest() {
        fs::create_directories(kindFolder + "/17/bin");
        writeFile(kindFolder + "/17/bin/java", "old java");
        env.settings.javaVersion = "18";  // as the check task leaves it
    }
    // The target is the folder "18" beside the installed "17", so it is unpacked through "18_tmp".
    // Follow-ups left out are null.
    TaskPointer task(TaskPointer success = {}, TaskPointer failure = {}) {
        return env.factory.createInstallJavaTask(base, File(kindFolder + "/18"), success, failure,
                                                 "Unable to update the Orvanta Runtime Environment", false);
    }
    // A runtime tree zipped by the zip tool, compressed by liblzma, in the
    // download's place.
    void downloaded(bool withSpawnHelper = true) {
        std::string tree = env.dir.file("tree");
        fs::create_directories(tree + "/bin/sub");
        fs::create_directories(tree + "/lib");
        writeFile(tree + "/bin/java", "new java");
        writeFile(tree + "/bin/keytool", "new keytool");
        writeFile(tree + "/bin/sub/inner", "inner");
        if (withSpawnHelper) writeFile(tree + "/lib/jspawnhelper", "helper");
        writeFile(tree + "/release", "JAVA_VERSION=\"18\"");
        // Zip archives can carry file modes. Taking the execute bits away here means that a bit
        // found after the run was set by the installation.
        for (const char* name : {"/bin/java", "/bin/keytool", "/bin/sub/inner", "/release"})
            fs::permissions(tree + name, fs::perms(0644));
        ASSERT_TRUE(testing_support::zipTreeWithTool(tree, env.dir.file("runtime.zip")));
        fs::remove_all(tree);
        writeFile(base + ".lzma", lzmaAlone(readFile(env.dir.file("runtime.zip")), LzmaForm::KnownSize));
        fs::remove(env.dir.file("runtime.zip"));
    }
    // Covers the compressed and the decoded archive as well as two folder names next to the target
    // "18", none of which may be left after any outcome.
    void noTemporaryFiles() {
        EXPECT_FALSE(fs::exists(base + ".lzma"));
        EXPECT_FALSE(fs::exists(base + ".zip"));
        EXPECT_FALSE(fs::exists(kindFolder + "/18_tmp"));
        EXPECT_FALSE(fs::exists(kindFolder + "/18.old"));
    }

    // The leading "./" matters, since the test of a successful run expects it in a logged path.
    std::string kindFolder = "./runtime/jre-x64";
    std::string base = env.dir.file("_tmpJava");
};

TEST_F(InstallJavaTaskTest, TheNewRuntimeReplacesTheOldOneAndItsProgramsAreExecutable) {
    downloaded();
    TaskPointer success = env.factory.createWarnLogTask("success");
    EXPECT_TRUE(run(task(success), env.window));
    // The single name shows both effects at once: 18 was moved into place and 17 was removed.
    EXPECT_EQ((Lines{"18"}), namesIn(kindFolder));
    EXPECT_EQ("new java", readFile(kindFolder + "/18/bin/java"));
    EXPECT_TRUE(isExecutable(kindFolder + "/18/bin/java"));
    EXPECT_TRUE(isExecutable(kindFolder + "/18/bin/keytool"));
    EXPECT_TRUE(isExecutable(kindFolder + "/18/lib/jspawnhelper"));
    // Execute bits are set on the files directly in bin and on lib/jspawnhelper, but not in
    // folders below bin or on other files such as release.
    EXPECT_FALSE(isExecutable(kindFolder + "/18/bin/sub/inner")) << "not descended into";
    EXPECT_FALSE(isExecutable(kindFolder + "/18/release"));
    noTemporaryFiles();
    Lines lines = env.logLines();
    EXPECT_EQ("Installing java", lines.front());
    EXPECT_TRUE(contains(lines, "17 does not match 18"));
    EXPECT_TRUE(contains(lines, "Java bin dir: ./runtime/jre-x64/18/bin"));
    ASSERT_EQ(1u, env.runner.entries().size());
    EXPECT_EQ(success, env.runner.entries()[0].first);
    const Lines calls = env.window.calls();
    // Here the whole list is compared, because there was only one run and the installation itself
    // must not touch the window.
    EXPECT_EQ((Lines{"setProgress(100)", "setTitle(Setting up runtime)", "setText()", "setIndeterminate(true)"}),
              calls);
    EXPECT_FALSE(env.window.hasCloseAction());
}

TEST_F(InstallJavaTaskTest, ARuntimeWithoutSpawnHelperAndALeftoverOfTheSameVersion) {
    downloaded(false);
    // Two leftovers are laid out: a target folder that already exists and a half-unpacked
    // temporary one. Neither may block the installation or mix its files into the new runtime.
    fs::create_directories(kindFolder + "/18/bin");
    writeFile(kindFolder + "/18/stray", "from an interrupted run");
    fs::create_directories(kindFolder + "/18_tmp/bin");
    writeFile(kindFolder + "/18_tmp/bin/old", "leftover");
    EXPECT_TRUE(run(task(), env.window));
    EXPECT_EQ((Lines{"18"}), namesIn(kindFolder));
    // The exact list proves that the old folder was replaced, not merged into; the next check does
    // the same for "old" from the temporary folder. It also shows that a missing lib/jspawnhelper
    // is no failure.
    EXPECT_EQ((Lines{"bin", "lib", "release"}), namesIn(kindFolder + "/18")) << "the stray file is gone";
    EXPECT_EQ((Lines{"java", "keytool", "sub"}), namesIn(kindFolder + "/18/bin"));
    EXPECT_TRUE(isExecutable(kindFolder + "/18/bin/java"));
    noTemporaryFiles();
}

TEST_F(InstallJavaTaskTest, AFailedInstallationKeepsTheInstalledRuntimeAndShowsTheMessage) {
    struct Case {
        const char* what;
        std::string compressed;  // empty: none downloaded
    };
    // A valid LZMA stream, so decoding succeeds and the failure comes from unpacking.
    const std::string notZip = lzmaAlone("these bytes are no zip archive", LzmaForm::KnownSize);
    const Case cases[] = {
        {"not LZMA", "garbage that is not an LZMA stream"},
        {"LZMA of something that is no zip", notZip},
        {"no download", ""},
    };
    for (const Case& c : cases) {
        TaskRunner runner(realPlatform, env.window, env.settings);
        if (!c.compressed.empty()) writeFile(base + ".lzma", c.compressed);
        // A success task is given so that queuing it by mistake would show: the only entry must be
        // the failure message.
        TaskPointer install = task(env.factory.createWarnLogTask("success"));
        EXPECT_TRUE(install->run(runner, realPlatform, env.window, env.settings, TaskPointer())) << c.what;
        // Runtime 17 must be the only folder, so a failed attempt may not leave a partial 18
        // either.
        EXPECT_EQ((Lines{"17"}), namesIn(kindFolder)) << c.what;
        EXPECT_EQ("old java", readFile(kindFolder + "/17/bin/java")) << c.what;
        noTemporaryFiles();
        ASSERT_EQ(1u, runner.entries().size()) << c.what;
        auto* fail = dynamic_cast<FailMessageTask*>(runner.entries()[0].first.get());
        ASSERT_NE(nullptr, fail) << c.what;
        EXPECT_EQ("Unable to update the Orvanta Runtime Environment", fail->mFailureMessage) << c.what;
        EXPECT_FALSE(env.window.hasCloseAction()) << c.what;
    }
}

TEST_F(InstallJavaTaskTest, AWindowClosedDuringTheRunThrowsTheNewRuntimeAway) {
    downloaded();
    // The title is set before the installation starts, so the flag is true from its beginning. The
    // archive is good, which leaves the close as the only reason to discard the runtime.
    ClosingWindow window("Setting up runtime");
    TaskPointer success = env.factory.createWarnLogTask("success");
    TaskPointer failure = env.factory.createWarnLogTask("failure");
    EXPECT_TRUE(run(task(success, failure), window));
    EXPECT_TRUE(window.closed);
    // Unlike the launcher, where a close still lets the new jar in, here the installed version
    // must remain.
    EXPECT_EQ((Lines{"17"}), namesIn(kindFolder)) << "the installed runtime stays";
    noTemporaryFiles();
    ASSERT_EQ(1u, env.runner.entries().size());
    // The given failure task is queued, not a failure message: a close is its own result, distinct
    // from Failed.
    EXPECT_EQ(failure, env.runner.entries()[0].first);
    EXPECT_FALSE(window.hasCloseAction());
}

}  // namespace
