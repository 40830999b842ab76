#pragma once

#include <memory>
#include <string>

#include "download/DecodePlan.h"
#include "tasks/Task.h"

// Installs a downloaded launcher archive: decompresses pathPrefix +
// "tmp.jar.lzma" into pathPrefix + "tmp.jar" (unless its download decoded
// it already, by the plan decodePlan() gives, or a patch made it: decoded()
// then says so, with the SHA-1 taken as it was written) beside the installed
// "launcher.jar" and renames it over that in one step. The installed jar is
// replaced only by a jar that was decoded whole and, when an expected hash
// is set, has that SHA-1; otherwise it stays, the temporary files are
// removed and a failure message is inserted behind this task. A window
// closed during the run changes only the follow-up: the failure task
// instead of the success task. Always returns true.
class InstallLauncherTask : public Task {
public:
    // decoded: what a download decoded for it, shared with that download's
    // plan; null: a record of its own.
    InstallLauncherTask(const std::string& pathPrefix, TaskPointer successTask,
                        TaskPointer failureTask, LogFile& log, TaskFactory& factory,
                        std::shared_ptr<DecodedFile> decoded = nullptr);

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             TaskPointer parent) override;

    // The plan for the download of pathPrefix + "tmp.jar.lzma": decoded into
    // pathPrefix + "tmp.jar" while it arrives, into this task's record.
    DecodePlan decodePlan() const;
    const std::shared_ptr<DecodedFile>& decoded() const { return mDecoded; }
    // SHA-1 the new jar must have; empty: not checked.
    void setExpectedJarHash(const std::string& hash) { mExpectedJarHash = hash; }
    // The message shown when the installation fails; empty: the settings'
    // text for the launcher archive, "install" when none was installed.
    void setInstallFailedMessage(const std::string& message, bool flag) {
        mInstallFailedMessage = message;
        mInstallFailedFlag = flag;
    }

    const std::string& pathPrefix() const { return mPathPrefix; }
    const std::string& expectedJarHash() const { return mExpectedJarHash; }
    const std::string& installFailedMessage() const { return mInstallFailedMessage; }
    bool installFailedFlag() const { return mInstallFailedFlag; }

private:
    // Decodes, checks and renames into place; true when the new jar is
    // installed. Leaves no temporary file behind.
    bool install(Platform* platform, Settings& settings);

    std::string mPathPrefix;
    TaskPointer mSuccessTask;
    TaskPointer mFailureTask;
    std::string mExpectedJarHash;
    std::string mInstallFailedMessage;
    bool mInstallFailedFlag = false;
    std::shared_ptr<DecodedFile> mDecoded;
};
