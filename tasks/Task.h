#pragma once

#include <memory>
#include <string>

class LogFile;
class Platform;
class Settings;
class TaskFactory;
class TaskRunner;
class Window;

class Task;
// Tasks are owned only through these: by the runner's queue, by the tasks
// that keep follow-ups, and by the queue entries that name a parent.
using TaskPointer = std::shared_ptr<Task>;

// One step of the updater's queue. run() is called once, on the runner's
// thread; its result tells the runner whether to go on. A task reports
// failure only by log lines, by follow-ups it queues behind itself and by a
// false result; nothing throws. The log and the factory must outlive it.
// Make tasks with std::make_shared (the factory does), so that a running
// task can pass itself as a parent through shared_from_this().
class Task : public std::enable_shared_from_this<Task> {
public:
    Task(LogFile& log, TaskFactory& factory);
    virtual ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // parent: the task that queued this one, as the queue entry holds it;
    // may be empty. True lets the runner go on with the next entry.
    virtual bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
                     TaskPointer parent) = 0;

    // As a failure follow-up: what the player can act on, in a sentence
    // ("There is not enough free disk space: ..."). Ignored by default.
    virtual void addCause(const std::string& sentence);

    // Explains this task's failure to the tasks queued behind it.
    std::string mFailureMessage;

protected:
    LogFile& mLog;
    TaskFactory& mFactory;
};
