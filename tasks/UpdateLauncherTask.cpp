#include "tasks/UpdateLauncherTask.h"

#include <list>
#include <ostream>
#include <utility>

#include "platform/Platform.h"
#include "settings/Settings.h"
#include "tasks/TaskFactory.h"
#include "tasks/TaskRunner.h"
#include "util/File.h"
#include "util/LogFile.h"

UpdateLauncherTask::UpdateLauncherTask(const std::string& updatePath, TaskPointer failureTask,
                                       LogFile& log, TaskFactory& factory)
    : Task(log, factory), mUpdatePath(updatePath), mFailureTask(std::move(failureTask)) {}

bool UpdateLauncherTask::run(TaskRunner& runner, Platform* platform, Window& window,
                             Settings& settings, TaskPointer parent) {
    (void)parent;
    if (platform->isWindows()) {
        File updater(settings.nativeUpdater);
        platform->unpackUpdater(updater, settings, window);
        std::list<std::string> arguments{settings.executable.getPath(), mUpdatePath};
        for (const std::string& argument : settings.getJavaArguments()) arguments.push_back(argument);
        if (!updater.launchApplication(arguments, ".", false, mLog) && mFailureTask) {
            runner.addTask(mFailureTask, TaskPointer());
            return true;
        }
        return platform->isOSX();
    }

    if (!installBundle(platform, File(mUpdatePath), settings, window)) {
        mFailureMessage = settings.msgNativeLauncherUpdateFailed;
        runner.addTaskNext(mFactory.createFailMessageTask(mFailureMessage, false), shared_from_this());
        return true;
    }
    return platform->isOSX();
}

bool UpdateLauncherTask::installBundle(Platform* platform, const File& archive, Settings& settings,
                                       Window& window) {
    if (!platform->unpackUpdater(archive, settings, window)) {
        mLog << "The native launcher update was not installed" << std::endl;
        return false;
    }
    if (mExpectedAppHash.empty()) return true;
    File executable(settings.executable.getPath());
    std::string hash = executable.getSHA1();
    if (hash != mExpectedAppHash) {
        mLog << "Installed native launcher has hash " << hash << " instead of " << mExpectedAppHash
             << std::endl;
        return false;
    }
    return true;
}
