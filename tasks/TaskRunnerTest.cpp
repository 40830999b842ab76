/*
 * Checks the queue's order, stopping, parents and ownership with scripted tasks in place of real
 * ones. Each ScriptedTask writes its name into the fixture's shared list when it runs and may then
 * queue more tasks through its action, so that list shows the order of execution. The last test
 * turns to the real factory and checks that its tasks are owned by shared pointers from the start
 * and share their follow-ups.
 */
#include "tasks/TaskRunner.h"

#include <functional>
#include <gtest/gtest.h>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "settings/Settings.h"
#include "tasks/DefualtTaskFactory.h"
#include "tasks/DownloadFileTask.h"
#include "testing/RecordingWindow.h"
#include "testing/StubPlatform.h"
#include "testing/TempDir.h"
#include "util/LogFile.h"

namespace {

using testing_support::RecordingWindow;
using testing_support::StubPlatform;
using testing_support::TempDir;

// A task of the tests' own: records its name and the parent it received,
// runs an optional action (which may queue more), returns a fixed result.
class ScriptedTask : public Task {
public:
    using Action = std::function<void(TaskRunner&, ScriptedTask&)>;

    // ran is kept by reference and shared by the tasks of a test, so it must outlive them.
    ScriptedTask(std::string name, bool result, std::vector<std::string>& ran, LogFile& log,
                 TaskFactory& factory, Action action = {})
        : Task(log, factory), mName(std::move(name)), mResult(result), mRan(ran),
          mAction(std::move(action)) {}

    // The name is recorded before the action, so the list shows the order in which tasks start.
    // The action receives the task itself, which lets it pass shared_from_this() as the parent of
    // what it queues.
    bool run(TaskRunner& runner, Platform*, Window&, Settings&, TaskPointer parent) override {
        mRan.push_back(mName);
        receivedParent = parent;
        ++runs;
        if (mAction) mAction(runner, *this);
        return mResult;
    }

    // An owning pointer: it keeps the parent alive as long as this task.
    TaskPointer receivedParent;
    int runs = 0;

private:
    std::string mName;
    bool mResult;
    std::vector<std::string>& mRan;
    Action mAction;
};

class TaskRunnerTest : public ::testing::Test {
protected:
    // Uses std::make_shared because the actions call shared_from_this(), which throws on an object
    // that no shared_ptr owns.
    std::shared_ptr<ScriptedTask> task(const std::string& name, bool result = true,
                                       ScriptedTask::Action action = {}) {
        return std::make_shared<ScriptedTask>(name, result, ran, log, factory, std::move(action));
    }
    // Static because it is called while the fixture's members are still being initialized; it
    // depends on nothing but the directory passed in.
    static StubPlatform makePlatform(const TempDir& dir) {
        StubPlatform platform;
        platform.applicationDir = dir.path();
        platform.appDataFolder = dir.path();
        platform.executable = dir.file("launcher");
        return platform;
    }

    TempDir dir;
    LogFile log{dir.file("log.txt"), false, false};
    DefualtTaskFactory factory{log};
    StubPlatform stub = makePlatform(dir);
    // A named pointer variable, since the runner's constructor takes a reference to a Platform*
    // and would not accept &stub.
    Platform* platform = &stub;
    std::list<std::string> arguments{dir.file("updater")};
    Settings settings{platform, arguments};
    RecordingWindow window;
    std::vector<std::string> ran;
};

TEST_F(TaskRunnerTest, FollowUpsInsertedNextRunInReverseOrderBeforeWhatWasQueued) {
    TaskRunner runner(platform, window, settings);
    auto check = task("check", true, [&](TaskRunner& r, ScriptedTask& self) {
        // This inner action runs after the outer one has returned, so it may use its own
        // parameters and the fixture, but a captured local of the outer action would dangle.
        r.addTask(task("A", true, [&](TaskRunner& r2, ScriptedTask& a) {
                      // A is at index 1. A-first goes to index 2, then A-second takes index 2 and
                      // moves it to 3, both ahead of S; appended-by-A goes behind S.
                      r2.addTaskNext(task("A-first"), a.shared_from_this());
                      r2.addTaskNext(task("A-second"), a.shared_from_this());
                      r2.addTask(task("appended-by-A"), TaskPointer());
                  }),
                  self.shared_from_this());
        r.addTask(task("S"), self.shared_from_this());
    });
    runner.addTask(check, TaskPointer());
    runner.runTasks(TaskPointer());
    EXPECT_EQ((std::vector<std::string>{"check", "A", "A-second", "A-first", "S", "appended-by-A"}),
              ran);
}

TEST_F(TaskRunnerTest, FalseStopsTheQueueAtOnce) {
    struct Case {
        const char* what;
        std::vector<bool> results;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"first returns false", {false, true, true}, {"t0"}},
        {"middle returns false", {true, false, true}, {"t0", "t1"}},
        {"all true", {true, true, true}, {"t0", "t1", "t2"}},
    };
    for (const Case& c : cases) {
        // The cases share the fixture's list, so the names of the previous case have to go.
        ran.clear();
        TaskRunner runner(platform, window, settings);
        for (size_t i = 0; i < c.results.size(); ++i)
            runner.addTask(task("t" + std::to_string(i), c.results[i]), TaskPointer());
        const bool completed = runner.runTasks(TaskPointer());
        EXPECT_EQ(c.expected, ran) << c.what;
        // Equal sizes mean that every task ran. That stands for a true result because no case has
        // its false in the last place; such a case would run all tasks and still return false.
        EXPECT_EQ(c.expected.size() == c.results.size(), completed) << c.what;
    }
}

TEST_F(TaskRunnerTest, ParentsReachTheTaskAsQueued) {
    TaskRunner runner(platform, window, settings);
    // Declared outside the action that creates it, so that the checks can still reach the child
    // after the run.
    std::shared_ptr<ScriptedTask> child;
    auto first = task("first", true, [&](TaskRunner& r, ScriptedTask& self) {
        child = task("child");
        r.addTaskNext(child, self.shared_from_this());
    });
    runner.addTask(first, TaskPointer());
    runner.runTasks(TaskPointer());
    EXPECT_EQ(nullptr, first->receivedParent);
    ASSERT_NE(nullptr, child);
    EXPECT_EQ(first, child->receivedParent);
}

TEST_F(TaskRunnerTest, EveryTaskLivesUntilTheRunnerEnds) {
    // Weak pointers watch the tasks without keeping them alive.
    std::weak_ptr<Task> queued;
    std::weak_ptr<Task> neverRan;
    std::weak_ptr<Task> insertedWhileRunning;
    {
        TaskRunner runner(platform, window, settings);
        auto stop = task("stop", false, [&](TaskRunner& r, ScriptedTask& self) {
            auto inserted = task("inserted");
            insertedWhileRunning = inserted;
            // The task queues a follow-up and then returns false, so both this entry and "behind"
            // stay in the queue without having run.
            r.addTaskNext(inserted, self.shared_from_this());
        });
        auto behind = task("behind");
        queued = stop;
        neverRan = behind;
        runner.addTask(stop, TaskPointer());
        runner.addTask(behind, TaskPointer());
        // Drops the test's own references. Otherwise the three checks before the end of the block
        // could pass for these two tasks even if the runner had let them go.
        stop.reset();
        behind.reset();
        runner.runTasks(TaskPointer());
        EXPECT_FALSE(queued.expired());
        EXPECT_FALSE(neverRan.expired());
        EXPECT_FALSE(insertedWhileRunning.expired());
        // stop, inserted and behind: stopping removes no entry.
        EXPECT_EQ(3u, runner.entries().size());
    }
    // The runner was destroyed at the end of the block, and its entries held the last references.
    EXPECT_TRUE(queued.expired());
    EXPECT_TRUE(neverRan.expired());
    EXPECT_TRUE(insertedWhileRunning.expired());
}

// Many insertions move the queue's storage while a task runs; each entry
// still runs once, in order.
TEST_F(TaskRunnerTest, AGrowingQueueRunsEveryEntryOnce) {
    TaskRunner runner(platform, window, settings);
    std::vector<std::shared_ptr<ScriptedTask>> added;
    auto grower = task("grower", true, [&](TaskRunner& r, ScriptedTask&) {
        for (int i = 0; i < 200; ++i) {
            // Kept here as well as in the queue, so that each task's run count can be read
            // afterwards.
            added.push_back(task("n" + std::to_string(i)));
            r.addTask(added.back(), TaskPointer());
        }
    });
    runner.addTask(grower, TaskPointer());
    runner.runTasks(TaskPointer());
    // The grower itself and the 200 tasks it added.
    ASSERT_EQ(201u, ran.size());
    EXPECT_EQ("n199", ran.back());
    for (const auto& t : added) EXPECT_EQ(1, t->runs);
    EXPECT_EQ(1, grower->runs);
}

TEST_F(TaskRunnerTest, FactoryTasksCanNameThemselvesAtOnceAndKeepEmptyFollowUps) {
    TaskPointer start = factory.createStartJarTask();
    EXPECT_EQ(start, start->shared_from_this());
    // The downloads in this test are created but never run; only their ownership and follow-ups
    // are examined.
    TaskPointer download = factory.createDownloadFileTask("https://127.0.0.1:1/x", dir.file("x"), "t",
                                                          3, "", TaskPointer(), TaskPointer());
    EXPECT_EQ(download, download->shared_from_this());
    // One owner: the pointer made for the comparison above is gone, and the task holds none to
    // itself.
    EXPECT_EQ(1, download.use_count());
    // A cast to a reference throws std::bad_cast on a wrong type, so the test fails there before
    // it uses the object.
    auto& typed = dynamic_cast<DownloadFileTask&>(*download);
    EXPECT_EQ(nullptr, typed.successTask());
    EXPECT_EQ(nullptr, typed.failureTask());

    TaskPointer success = factory.createWarnLogTask("s");
    TaskPointer withFollowUps = factory.createDownloadFileTask("u", dir.file("y"), "t", 1, "", success,
                                                               TaskPointer());
    EXPECT_EQ(success, dynamic_cast<DownloadFileTask&>(*withFollowUps).successTask());
    // The local variable and the download task's copy.
    EXPECT_EQ(2, success.use_count()) << "the task shares its follow-up";
}

}  // namespace
