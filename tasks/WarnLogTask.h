#pragma once

#include <string>

#include "tasks/Task.h"

// Writes one warning line (its own message, else its parent's, else
// "Unknown error") and lets the queue go on.
class WarnLogTask : public Task {
public:
    WarnLogTask(const std::string& message, LogFile& log, TaskFactory& factory);

    // Always true.
    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             TaskPointer parent) override;
};
