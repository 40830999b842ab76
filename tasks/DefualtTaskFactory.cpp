/*
 * Builds the updater's tasks and hands each one out as a shared TaskPointer. Every method passes
 * the task the common log and this factory, through which the task can create follow-ups of its
 * own while it runs. Options that a constructor does not take are put in with setters before the
 * pointer is returned, so a caller never gets a half-configured task. Nothing is queued or started
 * here: that is up to whoever receives the task.
 */
#include "tasks/DefualtTaskFactory.h"

#include "tasks/BuildBundleTreeTask.h"
#include "tasks/BundleTreeBuild.h"

#include <memory>
#include <utility>

#include "tasks/CheckConfigurationTask.h"
#include "tasks/DownloadFileTask.h"
#include "tasks/FailMessageTask.h"
#include "tasks/InstallJavaTask.h"
#include "tasks/InstallLauncherTask.h"
#include "tasks/PatchLauncherTask.h"
#include "tasks/StartJarTask.h"
#include "tasks/UpdateLauncherTask.h"
#include "tasks/WarnLogTask.h"

// Binds the reference and nothing more, so log must already exist and stay alive for as long as
// this factory or a task made by it can write to it.
DefualtTaskFactory::DefualtTaskFactory(LogFile& log) : mLog(log) {}

TaskPointer DefualtTaskFactory::createCheckConfigurationTask() {
    return std::make_shared<CheckConfigurationTask>(mLog, *this);
}

TaskPointer DefualtTaskFactory::createDownloadFileTask(const std::string& url,
                                                       const std::string& targetPath,
                                                       const std::string& title, int numberOfTries,
                                                       const std::string& expectedHash,
                                                       std::optional<unsigned long long> expectedSize,
                                                       const std::string& expectedSha256,
                                                       TaskPointer successTask,
                                                       TaskPointer failureTask,
                                                       const std::vector<std::string>& mirrors,
                                                       const DecodePlan& plan) {
    // The task has to be owned by a shared_ptr: DownloadFileTask::run() calls shared_from_this()
    // to name itself as the parent of its follow-up. The two follow-ups are by-value parameters,
    // so moving them on leaves the caller's own pointers intact; either may be null.
    auto task = std::make_shared<DownloadFileTask>(url, targetPath, title, numberOfTries, expectedHash,
                                                   std::move(successTask), std::move(failureTask), mLog,
                                                   *this);
    // Passed on even when absent: nullopt and an empty SHA-256 leave the matching check in
    // DownloadFileTask::verify() switched off.
    task->setExpectedSize(expectedSize);
    task->setExpectedSha256(expectedSha256);
    task->setMirrors(mirrors);
    // The task keeps its own copy of the plan, but the result pointer inside still points at the
    // caller's object, which is how the outcome of decoding gets back to the task that needs it.
    task->setDecodePlan(plan);
    return task;
}

TaskPointer DefualtTaskFactory::createFailMessageTask(const std::string& message, bool flag) {
    return std::make_shared<FailMessageTask>(message, flag, mLog, *this);
}

TaskPointer DefualtTaskFactory::createInstallJavaTask(const std::string& archiveBase,
                                                      const File& javaDir, TaskPointer successTask,
                                                      TaskPointer failureTask,
                                                      const std::string& failedMessage,
                                                      bool failedFlag) {
    auto task = std::make_shared<InstallJavaTask>(archiveBase, javaDir, std::move(successTask),
                                                  std::move(failureTask), mLog, *this);
    // Set unconditionally: with the header's defaults this stores an empty message and false.
    task->setInstallFailedMessage(failedMessage, failedFlag);
    return task;
}

TaskPointer DefualtTaskFactory::createInstallLauncherTask(const std::string& pathPrefix,
                                                          TaskPointer successTask,
                                                          TaskPointer failureTask,
                                                          const std::string& expectedJarHash,
                                                          const std::string& failedMessage,
                                                          bool failedFlag, std::shared_ptr<DecodedFile> decoded) {
    // Moving decoded gives up only this method's share of the object; others that hold the same
    // pointer keep seeing what is written to it.
    auto task = std::make_shared<InstallLauncherTask>(pathPrefix, std::move(successTask),
                                                      std::move(failureTask), mLog, *this, std::move(decoded));
    task->setExpectedJarHash(expectedJarHash);
    task->setInstallFailedMessage(failedMessage, failedFlag);
    return task;
}

TaskPointer DefualtTaskFactory::createPatchLauncherTask(bool downloadFailed, const std::string& pathPrefix,
                                                        const std::string& installedJar, const std::string& jarSha1,
                                                        const std::string& jarSha256, TaskPointer install,
                                                        std::shared_ptr<DecodedFile> decoded, TaskPointer fallback) {
    using Role = PatchLauncherTask::Role;
    // downloadFailed picks the role, true giving PatchDownloadFailed. The Jar is filled by
    // position with four strings, prefix, installed jar, SHA-1 and SHA-256, so two of them swapped
    // would still compile.
    return std::make_shared<PatchLauncherTask>(downloadFailed ? Role::PatchDownloadFailed : Role::PatchDownloaded,
                                               PatchLauncherTask::Jar{pathPrefix, installedJar, jarSha1, jarSha256},
                                               std::move(install), std::move(decoded), std::move(fallback), mLog,
                                               *this);
}

TaskPointer DefualtTaskFactory::createStartJarTask() {
    return std::make_shared<StartJarTask>(mLog, *this);
}

TaskPointer DefualtTaskFactory::createUpdateLauncherTask(const std::string& updatePath,
                                                         TaskPointer failureTask,
                                                         const std::string& expectedAppHash) {
    // Takes a failure follow-up and no success one, unlike the two install tasks above.
    auto task = std::make_shared<UpdateLauncherTask>(updatePath, std::move(failureTask), mLog, *this);
    task->setExpectedAppHash(expectedAppHash);
    return task;
}

TaskPointer DefualtTaskFactory::createWarnLogTask(const std::string& message) {
    return std::make_shared<WarnLogTask>(message, mLog, *this);
}

TaskPointer DefualtTaskFactory::createBuildBundleTreeTask(const BundleTree& tree, const std::string& applicationDir,
                                                          TaskPointer fallback, const std::string& expectedAppHash) {
    // The build state is made once here, behind a shared pointer, and the task starts at
    // Step::Plan; a caller has no parameter for another step.
    return std::make_shared<BuildBundleTreeTask>(std::make_shared<BundleTreeBuild>(tree, applicationDir, mLog),
                                                 BuildBundleTreeTask::Step::Plan, 0, std::move(fallback),
                                                 expectedAppHash, mLog, *this);
}
