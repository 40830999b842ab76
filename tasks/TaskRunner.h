#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "tasks/Task.h"

// The updater's queue: runs its entries one after the other on the thread
// that calls runTasks(), until one returns false or none is left. Entries
// stay after they have run, so every task and parent lives as long as the
// runner. The platform, window and settings must outlive it. One thread;
// no locks.
class TaskRunner {
public:
    // One entry: the task and the parent it receives in run().
    using Entry = std::pair<TaskPointer, TaskPointer>;

    TaskRunner(Platform*& platform, Window& window, Settings& settings);
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Appends the entry at the end of the queue.
    void addTask(TaskPointer task, TaskPointer parent);
    // Inserts the entry directly behind the running one, so that it runs
    // next; entries inserted this way by one task run in reverse order.
    // Outside a run the entry goes behind the first one (or at the end of a
    // shorter queue).
    void addTaskNext(TaskPointer task, TaskPointer parent);
    // Runs the queue from its start. The argument is not used. True when
    // every entry ran; false when one stopped the queue.
    bool runTasks(TaskPointer unused);

    // The queue in running order, for inspection.
    const std::vector<Entry>& entries() const { return mTasks; }

private:
    std::vector<Entry> mTasks;
    Platform* mPlatform;
    size_t mCurrent;
    Window& mWindow;
    Settings& mSettings;
};
