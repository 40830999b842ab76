#include "tasks/Task.h"

Task::Task(LogFile& log, TaskFactory& factory) : mLog(log), mFactory(factory) {}

Task::~Task() = default;

std::string Task::decodeWhileArriving(const std::string& downloadedPath) const {
    (void)downloadedPath;
    return "";
}

std::string Task::patchSource() const { return ""; }

void Task::takeDecoded(const DecodedFile& decoded) { (void)decoded; }

void Task::addCause(const std::string& sentence) { (void)sentence; }
