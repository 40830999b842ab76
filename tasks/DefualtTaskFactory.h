/*
 * Declares the factory that the updater's tasks are made with. A task such as DownloadFileTask
 * sees it as a plain TaskFactory and asks it for a task by kind. The overrides hand back shared
 * pointers, so a task lives as long as a queue entry or a follow-up link still holds it. The only
 * state is the log reference, which makes the create methods independent of one another and of any
 * call order.
 */
#pragma once

#include "tasks/TaskFactory.h"

// A forward declaration is enough, since the header only stores and passes a reference.
class LogFile;

// The one concrete factory: every task it makes writes to the log given
// here and uses this factory for its follow-ups, so the factory must outlive
// the runner and with it every task. Keeps no reference to what it makes.
class DefualtTaskFactory : public TaskFactory {
public:
    explicit DefualtTaskFactory(LogFile& log);
    virtual ~DefualtTaskFactory() = default;
    // Tasks are handed this very object by reference, so a copy would bring in a second factory
    // with a lifetime of its own.
    DefualtTaskFactory(const DefualtTaskFactory&) = delete;
    DefualtTaskFactory& operator=(const DefualtTaskFactory&) = delete;

    TaskPointer createCheckConfigurationTask() override;
    using TaskFactory::createDownloadFileTask;
    // The using declaration above keeps the base's other overloads of this name callable on this
    // class; declaring the override alone would hide them. The same goes for
    // createInstallLauncherTask below.
    TaskPointer createDownloadFileTask(const std::string& url, const std::string& targetPath,
                                       const std::string& title, int numberOfTries,
                                       const std::string& expectedHash,
                                       std::optional<unsigned long long> expectedSize,
                                       const std::string& expectedSha256, TaskPointer successTask,
                                       TaskPointer failureTask, const std::vector<std::string>& mirrors,
                                       const DecodePlan& plan) override;
    TaskPointer createFailMessageTask(const std::string& message, bool flag) override;
    // Default arguments follow the static type of the call, so a call through a TaskFactory
    // reference does not use the ones written here. Keep the two sets equal when changing either.
    TaskPointer createInstallJavaTask(const std::string& archiveBase, const File& javaDir,
                                      TaskPointer successTask, TaskPointer failureTask,
                                      const std::string& failedMessage = "",
                                      bool failedFlag = false) override;
    using TaskFactory::createInstallLauncherTask;
    TaskPointer createInstallLauncherTask(const std::string& pathPrefix, TaskPointer successTask,
                                          TaskPointer failureTask, const std::string& expectedJarHash,
                                          const std::string& failedMessage, bool failedFlag,
                                          std::shared_ptr<DecodedFile> decoded) override;
    TaskPointer createPatchLauncherTask(bool downloadFailed, const std::string& pathPrefix,
                                        const std::string& installedJar, const std::string& jarSha1,
                                        const std::string& jarSha256, TaskPointer install,
                                        std::shared_ptr<DecodedFile> decoded, TaskPointer fallback) override;
    TaskPointer createStartJarTask() override;
    TaskPointer createUpdateLauncherTask(const std::string& updatePath, TaskPointer failureTask,
                                         const std::string& expectedAppHash = "") override;
    TaskPointer createWarnLogTask(const std::string& message) override;
    TaskPointer createBuildBundleTreeTask(const BundleTree& tree, const std::string& applicationDir,
                                          TaskPointer fallback, const std::string& expectedAppHash) override;

private:
    LogFile& mLog;
};
