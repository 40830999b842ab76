#pragma once

#include <string>

#include "tasks/Task.h"

// Shows one message box and stops the queue: the failure follow-up of the
// downloads, the installations and a manifest that could not be fetched.
// Shows its own message, else its parent's failure message, else
// "Unknown error" (the proxy's message instead of any of them once a proxy
// refused the credentials in this process), and marks the update as
// failed in Settings. Writes
// nothing to the log.
class FailMessageTask : public Task {
public:
    FailMessageTask(const std::string& message, bool flag, LogFile& log, TaskFactory& factory);

    // Always false; returns when the user has dismissed the message.
    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             TaskPointer parent) override;

    // Appended to a non-empty message of its own, as a sentence of its own.
    void addCause(const std::string& sentence) override;

    // True when the failed piece was not installed before; nothing reads it.
    bool flag() const { return mFlag; }

    // The task's own message, else the parent's non-empty one, else
    // "Unknown error".
    static std::string chooseText(const Task& task, const TaskPointer& parent);

private:
    bool mFlag;
};
