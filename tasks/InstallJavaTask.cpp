/*
 * Runs the installation of a downloaded runtime as one queued task and decides what follows it.
 * run() prepares the window, hands the paths and a close flag to the platform's installation, and
 * turns the result into exactly one kind of follow-up. The follow-up is inserted with this task as
 * its parent, so it can read mFailureMessage.
 */
#include "tasks/InstallJavaTask.h"

#include <atomic>
#include <memory>
#include <ostream>
#include <utility>

#include "platform/Installation.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "tasks/TaskFactory.h"
#include "tasks/TaskRunner.h"
#include "tasks/Window.h"
#include "util/LogFile.h"

InstallJavaTask::InstallJavaTask(const std::string& archiveBase, const File& javaDir,
                                 TaskPointer successTask, TaskPointer failureTask, LogFile& log,
                                 TaskFactory& factory)
    : Task(log, factory),
      mArchiveBase(archiveBase),
      mJavaDir(javaDir),
      mSuccessTask(std::move(successTask)),
      mFailureTask(std::move(failureTask)) {}

bool InstallJavaTask::run(TaskRunner& runner, Platform* platform, Window& window,
                          Settings& settings, TaskPointer parent) {
    (void)parent;
    mLog << "Installing java" << std::endl;
    // The close action shares ownership of the flag, so a close still under way can write to it
    // even after run() has returned. It is atomic because the close may come from another thread.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    window.setOnClose([closed] { *closed = true; });
    window.setProgress(100);
    window.setTitle("Setting up runtime");
    window.setText("");
    window.setIndeterminate(true);

    const std::string keepIn = platform->getJavaDir(settings.useJdk, settings.is64Bit, ".").getPath();
    const Installation::RuntimeResult result = platform->installation().installRuntimeVersion(
        *platform, mArchiveBase.getPath(), mJavaDir.getPath(), keepIn, settings.javaVersion, *closed);
    // No action may outlive the run.
    window.setOnClose({});

    if (result == Installation::RuntimeResult::Failed) {
        mFailureMessage =
            mInstallFailedMessage.empty() ? settings.msgRuntimeUpdateFailed : mInstallFailedMessage;
        runner.addTaskNext(mFactory.createFailMessageTask(mFailureMessage, mInstallFailedFlag),
                           shared_from_this());
        return true;
    }
    // A result that is neither Failed nor Installed also reaches the failure task, without a
    // message box.
    if (result == Installation::RuntimeResult::Installed && mSuccessTask)
        runner.addTaskNext(mSuccessTask, shared_from_this());
    else if (mFailureTask)
        runner.addTaskNext(mFailureTask, shared_from_this());
    return true;
}
