#include "tasks/FailMessageTask.h"

#include "host/ProxyChoice.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

FailMessageTask::FailMessageTask(const std::string& message, bool flag, LogFile& log,
                                 TaskFactory& factory)
    : Task(log, factory), mFlag(flag) {
    mFailureMessage = message;
}

bool FailMessageTask::run(TaskRunner& runner, Platform* platform, Window& window,
                          Settings& settings, TaskPointer parent) {
    (void)runner;
    (void)window;
    settings.updateFailed = true;
    // A proxy that wants credentials is what the player can mend: said
    // instead of the download's failure.
    const bool proxyRefused = !host::ProxyChoice::refusingProxy().empty();
    platform->showMessageBox(proxyRefused ? settings.msgProxyCredentials : chooseText(*this, parent), settings);
    return false;
}

std::string FailMessageTask::chooseText(const Task& task, const TaskPointer& parent) {
    if (!task.mFailureMessage.empty()) return task.mFailureMessage;
    if (parent && !parent->mFailureMessage.empty()) return parent->mFailureMessage;
    return "Unknown error";
}

void FailMessageTask::addCause(const std::string& sentence) {
    // An empty message stays empty, so chooseText() can still fall back to the parent's; it also
    // makes back() below valid.
    if (mFailureMessage.empty()) return;
    const char last = mFailureMessage.back();
    // "Update failed" with the cause "Disk full." becomes "Update failed. Disk full.", while
    // "Failed!" keeps its own mark.
    if (last != '.' && last != '!' && last != '?') mFailureMessage += '.';
    mFailureMessage += " " + sentence;
}
