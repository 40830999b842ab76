#pragma once

#include <list>
#include <string>

#include "platform/Platform.h"
#include "settings/Settings.h"
#include "tasks/DefualtTaskFactory.h"
#include "tasks/TaskRunner.h"
#include "testing/RecordingWindow.h"
#include "testing/StubPlatform.h"
#include "testing/TempDir.h"
#include "util/LogFile.h"

namespace testing_support {

// What a task runs with, in a fresh temporary folder: a log ("log.txt"),
// the default factory over it, a stub platform whose folders are the
// temporary folder, Settings built from the updater's argument list, a
// recording window and a runner over them. Header-only; link orvanta_tasks.
class TaskEnvironment {
public:
    explicit TaskEnvironment(std::list<std::string> extraArguments = {})
        : arguments(withProgram(extraArguments)) {}
    TaskEnvironment(const TaskEnvironment&) = delete;
    TaskEnvironment& operator=(const TaskEnvironment&) = delete;

    // Runs the task directly (not through the queue) with an empty parent.
    bool run(const TaskPointer& task) {
        return task->run(runner, platform, window, settings, TaskPointer());
    }
    std::vector<std::string> logLines() const { return readLines(logPath()); }
    std::string logPath() const { return dir.file("log.txt"); }

    TempDir dir;
    LogFile log{dir.file("log.txt"), false, false};
    DefualtTaskFactory factory{log};
    StubPlatform stub = makeStub(dir);
    Platform* platform = &stub;
    std::list<std::string> arguments;
    Settings settings{platform, arguments};
    RecordingWindow window;
    TaskRunner runner{platform, window, settings};

private:
    std::list<std::string> withProgram(std::list<std::string> extra) const {
        extra.push_front(dir.file("nativeUpdater"));
        return extra;
    }
    static StubPlatform makeStub(const TempDir& dir) {
        StubPlatform platform;
        platform.applicationDir = dir.path();
        platform.appDataFolder = dir.path();
        platform.executable = dir.file("launcher");
        return platform;
    }
};

}  // namespace testing_support
