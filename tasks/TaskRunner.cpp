/*
 * Walks one vector of entries by index, because a running task may insert into it and so
 * invalidate iterators.
 */
#include "tasks/TaskRunner.h"

#include <algorithm>
#include <iterator>

TaskRunner::TaskRunner(Platform*& platform, Window& window, Settings& settings)
    : mPlatform(platform), mCurrent(0), mWindow(window), mSettings(settings) {}

void TaskRunner::addTask(TaskPointer task, TaskPointer parent) {
    mTasks.emplace_back(std::move(task), std::move(parent));
}

void TaskRunner::addTaskNext(TaskPointer task, TaskPointer parent) {
    // While entry 2 of 5 runs, the new one gets index 3; in an empty queue the minimum turns 1
    // into 0.
    size_t position = std::min(mCurrent + 1, mTasks.size());
    mTasks.emplace(std::next(mTasks.begin(), static_cast<std::ptrdiff_t>(position)),
                   std::move(task), std::move(parent));
}

bool TaskRunner::runTasks(TaskPointer unused) {
    (void)unused;
    // The size is read again each round, so entries added during the run get their turn.
    for (mCurrent = 0; mCurrent < mTasks.size(); ++mCurrent) {
        // Copies: the running task may grow the queue and move its storage.
        TaskPointer task = mTasks[mCurrent].first;
        TaskPointer parent = mTasks[mCurrent].second;
        if (!task) continue;
        if (!task->run(*this, mPlatform, mWindow, mSettings, parent)) return false;
    }
    return true;
}
