/*
 * Stores references to the log and factory; addCause() discards its sentence.
 */
#include "tasks/Task.h"

Task::Task(LogFile& log, TaskFactory& factory) : mLog(log), mFactory(factory) {}

Task::~Task() = default;

void Task::addCause(const std::string& sentence) { (void)sentence; }
