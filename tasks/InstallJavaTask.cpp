#include "tasks/InstallJavaTask.h"

#include <atomic>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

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
    auto closed = std::make_shared<std::atomic<bool>>(false);
    window.setOnClose([closed] { *closed = true; });
    window.setProgress(100);
    window.setTitle("Setting up runtime");
    window.setText("");
    window.setIndeterminate(true);

    Result result = install(platform, *closed);
    // No action may outlive the run.
    window.setOnClose({});

    if (result == Result::Failed) {
        mFailureMessage =
            mInstallFailedMessage.empty() ? settings.msgRuntimeUpdateFailed : mInstallFailedMessage;
        runner.addTaskNext(mFactory.createFailMessageTask(mFailureMessage, mInstallFailedFlag),
                           shared_from_this());
        return true;
    }
    if (result == Result::Installed) {
        platform->clearOldJREs(settings.javaVersion, settings);
        markExecutable();
    }
    if (result == Result::Installed && mSuccessTask)
        runner.addTaskNext(mSuccessTask, shared_from_this());
    else if (mFailureTask)
        runner.addTaskNext(mFailureTask, shared_from_this());
    return true;
}

InstallJavaTask::Result InstallJavaTask::install(Platform* platform, const std::atomic<bool>& closed) {
    File compressed(mArchiveBase.getPath() + ".lzma");
    File zip(mArchiveBase.getPath() + ".zip");
    File unpacked(mJavaDir.getPath() + "_tmp");
    const std::string& target = mJavaDir.getPath();

    bool decoded = platform->unpackLZMA(compressed.getPath(), zip.getPath());
    compressed.remove();
    if (!decoded) {
        mLog << "The runtime archive could not be unpacked; keeping the installed runtime"
             << std::endl;
        zip.remove();
        return Result::Failed;
    }
    // A leftover of an interrupted run would mix with the new files.
    unpacked.remove();
    bool extracted = platform->unpackZip(zip.getPath(), unpacked.getPath());
    zip.remove();
    if (!extracted) {
        mLog << "The runtime could not be unpacked; keeping the installed runtime" << std::endl;
        unpacked.remove();
        return Result::Failed;
    }
    if (closed) {
        unpacked.remove();
        return Result::Discarded;
    }

    // A folder of the same version is set aside, not removed, until the new
    // one is in place.
    File aside(target + ".old");
    bool setAside = false;
    if (mJavaDir.exist()) {
        aside.remove();
        setAside = mJavaDir.move(aside.getPath());
    }
    if (!unpacked.move(target)) {
        mLog << "Could not move the new runtime to " << target << "; keeping the installed runtime"
             << std::endl;
        unpacked.remove();
        if (setAside) aside.move(target);
        return Result::Failed;
    }
    if (setAside) aside.remove();
    return Result::Installed;
}

void InstallJavaTask::markExecutable() {
    File bin(mJavaDir, "bin");
    std::vector<File> programs;
    bin.findFiles(File::FILES_ONLY, FindFilesPatterns::mAllFiles, false, programs);
    mLog << "Java bin dir: " << bin.getPath() << std::endl;
    for (const File& program : programs) program.setExecutableFlag();
    File spawnHelper(mJavaDir, "lib/jspawnhelper");
    if (spawnHelper.exist()) spawnHelper.setExecutableFlag();
}
