/*
 * Carries out the launcher update in one of two ways, chosen by what the platform reports. On
 * Windows it has an updater program unpacked, starts it with the download's path and leaves the
 * rest to it. Elsewhere the platform installs the archive in this process, and three possible
 * outcomes are reduced to installed or not. A true result lets the queue go on, to the next step
 * or to a failure task queued just before returning.
 */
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
        // Without a failure task a failed start queues nothing and ends like a successful one.
        if (!updater.launchApplication(arguments, ".", false, mLog) && mFailureTask) {
            runner.addTask(mFailureTask, TaskPointer());
            return true;
        }
        return platform->isOSX();
    }

    if (!installBundle(platform, File(mUpdatePath), settings, window)) {
        // The download is of no further use; the next update fetches it anew.
        File(mUpdatePath).remove();
        mFailureMessage = settings.msgNativeLauncherUpdateFailed;
        // Placed directly behind this task, so the message comes before a restart that is already
        // queued.
        runner.addTaskNext(mFactory.createFailMessageTask(mFailureMessage, false), shared_from_this());
        return true;
    }
    return platform->isOSX();
}

bool UpdateLauncherTask::installBundle(Platform* platform, const File& archive, Settings& settings,
                                       Window& window) {
    // The platform checks the new executable's hash before anything is
    // replaced.
    switch (platform->unpackUpdater(archive, settings, window, mExpectedAppHash)) {
        case UnpackUpdaterResult::Installed:
            return true;
        // Counts as a failure although files were replaced: run() then removes the download and
        // queues the message.
        case UnpackUpdaterResult::FailedHalfWay:
            mLog << "The native launcher update is in place but not finished; the next start "
                    "finishes it"
                 << std::endl;
            return false;
        case UnpackUpdaterResult::NothingChanged:
            break;
    }
    mLog << "The native launcher update was not installed" << std::endl;
    return false;
}
