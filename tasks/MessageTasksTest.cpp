/*
 * Checks how the two message tasks pick their text and what each does to the queue behind it. The
 * fixture builds a stub platform, settings, log file and factory around one temporary folder; each
 * test queues tasks on a TaskRunner, runs it, then compares the messages the stub recorded or the
 * lines in log.txt. Both tests expect the same order of choice: own text, then the parent's
 * mFailureMessage, then "Unknown error".
 */
#include <gtest/gtest.h>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "settings/Settings.h"
#include "tasks/DefualtTaskFactory.h"
#include "tasks/FailMessageTask.h"
#include "tasks/TaskRunner.h"
#include "tasks/WarnLogTask.h"
#include "testing/RecordingWindow.h"
#include "testing/StubPlatform.h"
#include "testing/TempDir.h"
#include "util/LogFile.h"

namespace {

using testing_support::readLines;
using testing_support::RecordingWindow;
using testing_support::StubPlatform;
using testing_support::TempDir;

class MessageTasksTest : public ::testing::Test {
protected:
    static StubPlatform makePlatform(const TempDir& dir) {
        StubPlatform platform;
        platform.applicationDir = dir.path();
        platform.appDataFolder = dir.path();
        platform.executable = dir.file("launcher");
        return platform;
    }

    // Declaration order matters: dir comes first because the log, stub and arguments take paths
    // from it, and settings needs platform and arguments already built.
    TempDir dir;
    LogFile log{dir.file("log.txt"), false, false};
    DefualtTaskFactory factory{log};
    StubPlatform stub = makePlatform(dir);
    Platform* platform = &stub;
    std::list<std::string> arguments{dir.file("updater")};
    Settings settings{platform, arguments};
    RecordingWindow window;
};

TEST_F(MessageTasksTest, FailMessageChoosesItsTextAndStopsTheQueue) {
    struct Case {
        const char* what;
        std::string own;
        bool withParent;
        std::string parentMessage;
        std::string shown;
    };
    const Case cases[] = {
        {"own message wins over the parent's", "Own text", true, "Failed to download", "Own text"},
        {"empty own message falls back to the parent", "", true, "Failed to download",
         "Failed to download"},
        {"parent without message", "", true, "", "Unknown error"},
        {"no parent", "", false, "", "Unknown error"},
    };
    for (const Case& c : cases) {
        // The stub is shared by all four cases, so messages left from the previous one would break
        // the exact one-element comparison below.
        stub.messages.clear();
        TaskRunner runner(platform, window, settings);
        // The parent is never queued; it only carries mFailureMessage, so its own log text cannot
        // reach log.txt.
        TaskPointer parent = factory.createWarnLogTask(c.parentMessage);
        parent->mFailureMessage = c.parentMessage;
        TaskPointer fail = factory.createFailMessageTask(c.own, true);
        TaskPointer behind = factory.createWarnLogTask("must not run");
        runner.addTask(fail, c.withParent ? parent : TaskPointer());
        runner.addTask(behind, TaskPointer());
        runner.runTasks(TaskPointer());
        EXPECT_EQ(std::vector<std::string>{c.shown}, stub.messages) << c.what;
    }
    // One check after the loop covers all cases, as they share the log: had the task behind run
    // even once, "must not run" would be here.
    EXPECT_TRUE(readLines(dir.file("log.txt")).empty()) << "neither task ran a log line";
}

TEST_F(MessageTasksTest, WarnLogWritesOneLineAndLetsTheQueueGoOn) {
    TaskRunner runner(platform, window, settings);
    TaskPointer download = factory.createWarnLogTask("");
    download->mFailureMessage = "Aborted";
    runner.addTask(factory.createWarnLogTask("Disk nearly full"), TaskPointer());
    // With empty own text the parent decides: "Aborted" is logged here, while the next task has no
    // parent and logs "Unknown error".
    runner.addTask(factory.createWarnLogTask(""), download);
    runner.addTask(factory.createWarnLogTask(""), TaskPointer());
    runner.runTasks(TaskPointer());
    EXPECT_EQ((std::vector<std::string>{"Disk nearly full", "Aborted", "Unknown error"}),
              readLines(dir.file("log.txt")));
}

}  // namespace
