/*
 * Stores a message at construction and, when run, logs the text that FailMessageTask::chooseText
 * picks from this task and its parent, using neither the window nor the platform.
 */
#include "tasks/WarnLogTask.h"

#include <ostream>

#include "tasks/FailMessageTask.h"
#include "util/LogFile.h"

WarnLogTask::WarnLogTask(const std::string& message, LogFile& log, TaskFactory& factory)
    : Task(log, factory) {
    mFailureMessage = message;
}

bool WarnLogTask::run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
                      TaskPointer parent) {
    (void)runner;
    (void)platform;
    (void)window;
    (void)settings;
    mLog << FailMessageTask::chooseText(*this, parent) << std::endl;
    return true;
}
