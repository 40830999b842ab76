#pragma once

#include <optional>
#include <string>
#include <vector>
#include <utility>

#include "download/DecodePlan.h"
#include "tasks/Task.h"

class BundleTree;
class File;

// Makes every task of the updater, so that tasks create their follow-ups
// without knowing the concrete classes. Each operation returns a new task
// that can hand out shared pointers to itself at once. The trailing
// parameters with defaults carry what an installation checks and the text
// it shows when it fails; the defaults (empty) leave the check out and let
// the task choose the text.
class TaskFactory {
public:
    virtual TaskPointer createCheckConfigurationTask() = 0;
    // expectedSize and expectedSha256: what the manifest says of the file
    // beside its SHA-1; std::nullopt and "" when it says nothing. mirrors:
    // other copies of the file, tried in order after url. plan: what the
    // download makes of the bytes while they arrive.
    virtual TaskPointer createDownloadFileTask(const std::string& url, const std::string& targetPath,
                                               const std::string& title, int numberOfTries,
                                               const std::string& expectedHash,
                                               std::optional<unsigned long long> expectedSize,
                                               const std::string& expectedSha256, TaskPointer successTask,
                                               TaskPointer failureTask, const std::vector<std::string>& mirrors,
                                               const DecodePlan& plan) = 0;
    // A download that decodes nothing.
    TaskPointer createDownloadFileTask(const std::string& url, const std::string& targetPath,
                                       const std::string& title, int numberOfTries,
                                       const std::string& expectedHash,
                                       std::optional<unsigned long long> expectedSize,
                                       const std::string& expectedSha256, TaskPointer successTask,
                                       TaskPointer failureTask, const std::vector<std::string>& mirrors) {
        return createDownloadFileTask(url, targetPath, title, numberOfTries, expectedHash, expectedSize,
                                      expectedSha256, std::move(successTask), std::move(failureTask), mirrors,
                                      DecodePlan());
    }
    // A download from its URL alone.
    TaskPointer createDownloadFileTask(const std::string& url, const std::string& targetPath,
                                       const std::string& title, int numberOfTries,
                                       const std::string& expectedHash,
                                       std::optional<unsigned long long> expectedSize,
                                       const std::string& expectedSha256, TaskPointer successTask,
                                       TaskPointer failureTask) {
        return createDownloadFileTask(url, targetPath, title, numberOfTries, expectedHash, expectedSize,
                                      expectedSha256, std::move(successTask), std::move(failureTask), {});
    }
    // A download held to its SHA-1 alone.
    TaskPointer createDownloadFileTask(const std::string& url, const std::string& targetPath,
                                       const std::string& title, int numberOfTries,
                                       const std::string& expectedHash, TaskPointer successTask,
                                       TaskPointer failureTask) {
        return createDownloadFileTask(url, targetPath, title, numberOfTries, expectedHash, std::nullopt, "",
                                      std::move(successTask), std::move(failureTask));
    }
    virtual TaskPointer createFailMessageTask(const std::string& message, bool flag) = 0;
    // failedMessage and failedFlag: the failure message the task queues when
    // the new runtime cannot be installed.
    virtual TaskPointer createInstallJavaTask(const std::string& archiveBase, const File& javaDir,
                                              TaskPointer successTask, TaskPointer failureTask,
                                              const std::string& failedMessage = "",
                                              bool failedFlag = false) = 0;
    // expectedJarHash: SHA-1 the unpacked jar must have to be installed.
    // decoded: what a download decodes for it (DecodePlan::result); null: a
    // record of its own (InstallLauncherTask::decodePlan() names it).
    virtual TaskPointer createInstallLauncherTask(const std::string& pathPrefix, TaskPointer successTask,
                                                  TaskPointer failureTask, const std::string& expectedJarHash,
                                                  const std::string& failedMessage, bool failedFlag,
                                                  std::shared_ptr<DecodedFile> decoded) = 0;
    TaskPointer createInstallLauncherTask(const std::string& pathPrefix, TaskPointer successTask,
                                          TaskPointer failureTask, const std::string& expectedJarHash = "",
                                          const std::string& failedMessage = "", bool failedFlag = false) {
        return createInstallLauncherTask(pathPrefix, std::move(successTask), std::move(failureTask), expectedJarHash,
                                         failedMessage, failedFlag, nullptr);
    }
    // A launcher.jar patch's follow-up (PatchLauncherTask): install, the
    // installation of the rebuilt jar, and decoded, the record it reads (the
    // patch download's plan result); fallback, the whole archive's download.
    virtual TaskPointer createPatchLauncherTask(bool downloadFailed, const std::string& pathPrefix,
                                                const std::string& installedJar, const std::string& jarSha1,
                                                const std::string& jarSha256, TaskPointer install,
                                                std::shared_ptr<DecodedFile> decoded, TaskPointer fallback) = 0;
    virtual TaskPointer createStartJarTask() = 0;
    // expectedAppHash: SHA-1 the bundle's new executable must have.
    virtual TaskPointer createUpdateLauncherTask(const std::string& updatePath, TaskPointer failureTask,
                                                 const std::string& expectedAppHash = "") = 0;
    virtual TaskPointer createWarnLogTask(const std::string& message) = 0;
    // A new bundle built from the installed one by its file list
    // (BuildBundleTreeTask); fallback: the whole zip's download, queued
    // when that fails.
    virtual TaskPointer createBuildBundleTreeTask(const BundleTree& tree, const std::string& applicationDir,
                                                  TaskPointer fallback, const std::string& expectedAppHash) = 0;

protected:
    // Never deleted through this interface.
    ~TaskFactory() = default;
};
