#include "tasks/UpdateLauncherTask.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/PlatformOSX.h"
#include "tasks/FailMessageTask.h"
#include "testing/TaskEnvironment.h"
#include "util/SHA1.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::StubPlatform;
using testing_support::TaskEnvironment;
using testing_support::writeFile;
using Lines = std::vector<std::string>;

// A platform whose bundle installation answers as told, refuses (as the
// real one does) a new executable without the expected hash, and writes the
// new executable to the settings' path unless nothing changed.
class BundlePlatform : public StubPlatform {
public:
    UnpackUpdaterResult unpackUpdater(const File& archive, Settings& settings, Window& window,
                                      const std::string& expectedAppHash) override {
        (void)window;
        // Recorded before the hash check, so that a refused call leaves its arguments behind too.
        archives.push_back(archive.getPath());
        expectedHashes.push_back(expectedAppHash);
        if (!expectedAppHash.empty() && sha1(newExecutable) != expectedAppHash)
            return UnpackUpdaterResult::NothingChanged;
        // FailedHalfWay writes the file as well: the new program is in place, yet the task has to
        // treat the update as failed.
        if (result != UnpackUpdaterResult::NothingChanged) writeFile(settings.executable.getPath(), newExecutable);
        return result;
    }
    bool isWindows() override { return windows; }
    // The task returns isOSX() after a successful installation, so this must be true for the queue
    // to go on to the restart.
    bool isOSX() override { return !windows; }

    UnpackUpdaterResult result = UnpackUpdaterResult::Installed;
    bool windows = false;
    std::string newExecutable = "new launcher program";
    std::vector<std::string> archives;
    std::vector<std::string> expectedHashes;
};

class UpdateLauncherTaskTest : public ::testing::Test {
protected:
    UpdateLauncherTaskTest() {
        bundle.applicationDir = env.dir.path();
        bundle.appDataFolder = env.dir.path();
        bundle.executable = env.dir.file("launcher");
        env.settings.executable = File(env.dir.file("launcher"));
        writeFile(env.dir.file("launcher"), "old launcher program");
    }
    // Runs [update, start] through the queue; returns whether start ran.
    bool runQueue(const std::string& expectedAppHash) {
        Platform* platform = &bundle;
        TaskRunner runner(platform, env.window, env.settings);
        runner.addTask(env.factory.createUpdateLauncherTask(update, TaskPointer(), expectedAppHash), TaskPointer());
        runner.addTask(env.factory.createWarnLogTask("restart"), TaskPointer());
        // The log lives as long as the fixture and so spans several runs. Without the earlier
        // count, a run that logged nothing after a successful one would find the old "restart" at
        // the end and pass for a restart. The count also keeps back() away from an empty list.
        size_t before = env.logLines().size();
        runner.runTasks(TaskPointer());
        Lines lines = env.logLines();
        return lines.size() > before && lines.back() == "restart";
    }

    TaskEnvironment env;
    BundlePlatform bundle;
    std::string update = env.dir.file("tmpLauncher.tmp");
};

TEST_F(UpdateLauncherTaskTest, TheQueueReachesTheRestartOnlyWhenTheNewBundleIsInPlace) {
    struct Case {
        const char* what;
        UnpackUpdaterResult result;
        std::string expectedAppHash;
        bool restarts;
    };
    const Case cases[] = {
        {"installed, nothing to check", UnpackUpdaterResult::Installed, "", true},
        {"installed with the manifest's hash", UnpackUpdaterResult::Installed, sha1("new launcher program"), true},
        {"not installed", UnpackUpdaterResult::NothingChanged, "", false},
        {"in place but not finished", UnpackUpdaterResult::FailedHalfWay, "", false},
    };
    for (const Case& c : cases) {
        // One platform object serves all cases. Messages are compared as a whole list and must
        // start empty; archives and hashes pile up, so only their last entry is compared.
        bundle.messages.clear();
        bundle.result = c.result;
        EXPECT_EQ(c.restarts, runQueue(c.expectedAppHash)) << c.what;
        EXPECT_EQ(update, bundle.archives.back()) << c.what;
        EXPECT_EQ(c.expectedAppHash, bundle.expectedHashes.back()) << c.what << ": handed to the platform";
        EXPECT_EQ(c.restarts ? Lines{} : Lines{"Unable to update the Orvanta Native Launcher"}, bundle.messages)
            << c.what;
    }
}

// The real platform checks the new executable against the manifest's hash
// before anything is replaced: another one leaves the bundle as it was and
// the queue does not reach the restart.
TEST_F(UpdateLauncherTaskTest, TheRealPlatformRefusesANewExecutableWithAnotherHash) {
    // The working directory belongs to the whole process, so it is put back after the run for the
    // tests that follow.
    fs::path saved = fs::current_path();
    const std::string contents = env.dir.file("Orvanta.app/Contents");
    fs::create_directories(contents + "/MacOS");
    writeFile(contents + "/MacOS/launcher", "old launcher program");
    fs::create_directories(env.dir.file("new/Contents/MacOS"));
    writeFile(env.dir.file("new/Contents/MacOS/launcher"), "new launcher program");
    // Zipped from inside "new", so that the stored paths begin with Contents. It must succeed:
    // with no readable archive the platform would refuse for another reason and the hash would
    // never be compared.
    ASSERT_EQ(0, testing_support::runCommand("cd '" + env.dir.file("new") + "' && zip -qr '" + update +
                                             "' Contents"));
    env.settings.applicationDir = contents;
    env.settings.executable = File(contents + "/MacOS/launcher");
    fs::current_path(contents);

    PlatformOSX osx(env.log);
    Platform* platform = &osx;
    TaskRunner runner(platform, env.window, env.settings);
    // The archive holds "new launcher program", so the hash of any other text forces the mismatch.
    runner.addTask(env.factory.createUpdateLauncherTask(update, TaskPointer(), sha1("another program")),
                   TaskPointer());
    runner.addTask(env.factory.createWarnLogTask("restart"), TaskPointer());
    runner.runTasks(TaskPointer());
    fs::current_path(saved);

    Lines lines = env.logLines();
    // The whole log is searched, not just its last line, since the platform and the task write
    // lines of their own.
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "restart") == lines.end());
    // Naming both hashes, this line shows that the refusal came from the comparison and not from a
    // failure to unpack.
    EXPECT_TRUE(std::find(lines.begin(), lines.end(),
                          "Keeping the installed application: the new launcher's SHA-1 " +
                              sha1("new launcher program") + " is not the expected " +
                              sha1("another program")) != lines.end())
        << testing::PrintToString(lines);
    EXPECT_EQ("old launcher program", readFile(contents + "/MacOS/launcher"));
    // Contents must be the only entry left beside the installed files' parent, so a leftover
    // folder of any name fails the test.
    EXPECT_EQ((std::vector<std::string>{"Contents"}), [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(env.dir.file("Orvanta.app")))
            names.push_back(entry.path().filename().string());
        return names;
    }()) << "no staging folder is left";
}

// The real platform refuses an archive it cannot read and changes nothing.
TEST_F(UpdateLauncherTaskTest, AnUnreadableDownloadLeavesTheBundleAndShowsTheMessage) {
    fs::path saved = fs::current_path();
    fs::current_path(env.dir.path());
    // A runtime folder and a jar play the installed application; both must still be there after
    // the refusal.
    fs::create_directories("runtime/jre-x64/17/bin");
    writeFile("launcher.jar", "installed jar");
    writeFile(update, "not a zip archive");
    PlatformOSX osx(env.log);
    Platform* platform = &osx;
    TaskRunner runner(platform, env.window, env.settings);
    TaskPointer task = env.factory.createUpdateLauncherTask(update, TaskPointer());
    // Called directly, so the failure message stays queued for inspection instead of being shown.
    // The result is true although the update failed, because the queue must go on to reach that
    // message.
    EXPECT_TRUE(task->run(runner, platform, env.window, env.settings, TaskPointer()));
    ASSERT_EQ(1u, runner.entries().size());
    auto* fail = dynamic_cast<FailMessageTask*>(runner.entries()[0].first.get());
    ASSERT_NE(nullptr, fail);
    EXPECT_EQ("Unable to update the Orvanta Native Launcher", fail->mFailureMessage);
    // The second half of an entry is the parent task: the message names the update task that
    // queued it.
    EXPECT_EQ(task, runner.entries()[0].second);
    EXPECT_TRUE(fs::is_directory("runtime/jre-x64/17/bin"));
    EXPECT_EQ("installed jar", readFile("launcher.jar"));
    fs::current_path(saved);
}

TEST_F(UpdateLauncherTaskTest, OnWindowsAnUpdaterThatCannotStartAppendsTheFailureTask) {
    bundle.windows = true;
    Platform* platform = &bundle;
    TaskRunner runner(platform, env.window, env.settings);
    TaskPointer first = env.factory.createWarnLogTask("queued before");
    TaskPointer failure = env.factory.createFailMessageTask("cannot start", false);
    TaskPointer task = env.factory.createUpdateLauncherTask(update, failure);
    runner.addTask(task, TaskPointer());
    // Queued behind the update task to tell an append from an insertion: the failure task must
    // land at index 2, after this one at index 1.
    runner.addTask(first, TaskPointer());
    // Run outside the queue: mCurrent is 0, so the task's own append shows.
    EXPECT_TRUE(task->run(runner, platform, env.window, env.settings, TaskPointer()));
    ASSERT_EQ(3u, runner.entries().size());
    EXPECT_EQ(failure, runner.entries()[2].first) << "appended at the end";
    // Unlike the message after a failed bundle installation, the failure task is queued without a
    // parent.
    EXPECT_EQ(nullptr, runner.entries()[2].second);
}

}  // namespace
