#include "tasks/Task.h"

Task::Task(LogFile& log, TaskFactory& factory) : mLog(log), mFactory(factory) {}

Task::~Task() = default;
