#include "tasks/InstallJavaTask.h"

#include <atomic>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "host/DurableFiles.h"
#include "host/FaultInjection.h"
#include "host/FileLock.h"
#include "platform/InstallJournal.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "tasks/TaskFactory.h"
#include "tasks/TaskRunner.h"
#include "tasks/Window.h"
#include "util/LogFile.h"

namespace {

// The path up to its last "/"; "." without one.
std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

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

    // The kind folder holds the journal and the lock that keep a start of
    // the launcher from recovering while this installation runs.
    const std::string kindDir = folderOf(mJavaDir.getPath());
    File(kindDir).mkDirs();
    host::FileLock lock(InstallJournal::runtimeLockPath(kindDir));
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
        host::faultPoint("mark the runtime's programs executable");
        markExecutable();
        host::faultPoint("remove the runtime journal");
        InstallJournal::forRuntime(kindDir).remove();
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

    host::faultPoint("decode the runtime archive");
    bool decoded = platform->unpackLZMA(compressed.getPath(), zip.getPath());
    host::faultPoint("remove the compressed runtime archive");
    compressed.remove();
    if (!decoded) {
        mLog << "The runtime archive could not be unpacked; keeping the installed runtime"
             << std::endl;
        zip.remove();
        return Result::Failed;
    }
    // A leftover of an interrupted run would mix with the new files.
    host::faultPoint("extract the runtime into its staging folder");
    unpacked.remove();
    bool extracted = platform->unpackZip(zip.getPath(), unpacked.getPath());
    host::faultPoint("remove the runtime zip");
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

    // From here on a crash is settled at the next start by the journal:
    // completed once the new folder is in place, rolled back before.
    const std::string kindDir = folderOf(target);
    const InstallJournal journal = InstallJournal::forRuntime(kindDir);
    host::faultPoint("flush the staged runtime");
    host::syncFileSystem(unpacked.getPath());
    host::faultPoint("write the runtime journal");
    const std::string version = target.substr(target.find_last_of('/') + 1);
    if (!journal.write({{"piece", "runtime"}, {"version", version}})) {
        mLog << "Could not write " << journal.path() << "; keeping the installed runtime" << std::endl;
        unpacked.remove();
        return Result::Failed;
    }

    // A folder of the same version is set aside, not removed, until the new
    // one is in place.
    File aside(target + ".old");
    bool setAside = false;
    if (mJavaDir.exist()) {
        aside.remove();
        host::faultPoint("set the installed runtime of this version aside");
        setAside = mJavaDir.move(aside.getPath());
    }
    host::faultPoint("move the new runtime into place");
    if (!unpacked.move(target)) {
        mLog << "Could not move the new runtime to " << target << "; keeping the installed runtime"
             << std::endl;
        unpacked.remove();
        if (setAside) aside.move(target);
        journal.remove();
        return Result::Failed;
    }
    host::syncDirectory(kindDir);
    if (setAside) {
        host::faultPoint("remove the set-aside runtime");
        aside.remove();
    }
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
