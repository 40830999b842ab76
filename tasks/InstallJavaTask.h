#pragma once

#include <string>

#include "tasks/Task.h"
#include "util/File.h"

// Installs a downloaded runtime: decompresses archiveBase + ".lzma" into
// archiveBase + ".zip", unpacks that into javaDir + "_tmp" beside the
// target, moves the folder into place, and only then removes the other
// installed runtimes and marks the new one's programs executable. The
// installed runtimes are touched only when the new one was decoded whole,
// unpacked whole and moved into place; otherwise they stay, the temporary
// files are removed and a failure message is inserted behind this task. A
// window closed during the run throws the new runtime away and chooses the
// failure task instead of the success task. Always returns true.
class InstallJavaTask : public Task {
public:
    InstallJavaTask(const std::string& archiveBase, const File& javaDir, TaskPointer successTask,
                    TaskPointer failureTask, LogFile& log, TaskFactory& factory);

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             TaskPointer parent) override;

    // The message shown when the installation fails; empty:
    // msgRuntimeUpdateFailed.
    void setInstallFailedMessage(const std::string& message, bool flag) {
        mInstallFailedMessage = message;
        mInstallFailedFlag = flag;
    }

    const File& archiveBase() const { return mArchiveBase; }
    const File& javaDir() const { return mJavaDir; }
    const std::string& installFailedMessage() const { return mInstallFailedMessage; }
    bool installFailedFlag() const { return mInstallFailedFlag; }

private:
    File mArchiveBase;
    File mJavaDir;
    TaskPointer mSuccessTask;
    TaskPointer mFailureTask;
    std::string mInstallFailedMessage;
    bool mInstallFailedFlag = false;
};
