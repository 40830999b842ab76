#include "tasks/PatchLauncherTask.h"

#include <ostream>
#include <utility>

#include "delta/PatchApplier.h"
#include "tasks/TaskRunner.h"
#include "util/Digest.h"
#include "util/File.h"
#include "util/LogFile.h"

PatchLauncherTask::PatchLauncherTask(Role role, Jar jar, TaskPointer install, std::shared_ptr<DecodedFile> decoded,
                                     TaskPointer fallback, LogFile& log, TaskFactory& factory)
    : Task(log, factory),
      mRole(role),
      mJar(std::move(jar)),
      mInstall(std::move(install)),
      mFallback(std::move(fallback)),
      mDecoded(decoded ? std::move(decoded) : std::make_shared<DecodedFile>()) {}

bool PatchLauncherTask::run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
                            TaskPointer parent) {
    (void)platform;
    (void)window;
    (void)settings;
    (void)parent;
    if (mRole == Role::PatchDownloadFailed) {
        fallBack(runner, "the patch could not be downloaded" + (mCause.empty() ? std::string() : " (" + mCause + ")"));
        return true;
    }
    const std::string why = checkNewJar();
    if (!why.empty()) {
        fallBack(runner, why);
        return true;
    }
    File(patchPathFor(mJar.pathPrefix)).remove();
    mLog << "Patch applied: the new launcher.jar is exact" << std::endl;
    runner.addTaskNext(mInstall, shared_from_this());
    return true;
}

std::string PatchLauncherTask::checkNewJar() {
    const std::string newJar = TemporaryNames::launcherDecoded(mJar.pathPrefix);
    if (!mDecoded->whole) {
        // Applied again from the verified patch: the applier says why.
        PatchApplier applier(mJar.installed, newJar);
        if (!applier.applyFile(patchPathFor(mJar.pathPrefix))) {
            *mDecoded = DecodedFile();
            return applier.reason();
        }
        *mDecoded = {true, applier.sha1(), applier.sha256()};
    }
    const std::string& sha1 = mDecoded->sha1;
    if (sha1 != mJar.sha1) return "the new launcher.jar has SHA-1 " + sha1 + ", the manifest says " + mJar.sha1;
    if (!mJar.sha256.empty()) {
        const std::string& sha256 = mDecoded->sha256;
        if (sha256 != mJar.sha256)
            return "the new launcher.jar has SHA-256 " + sha256 + ", the manifest says " + mJar.sha256;
    }
    return "";
}

void PatchLauncherTask::fallBack(TaskRunner& runner, const std::string& reason) {
    mLog << "Patch failed: " << reason << "; downloading the whole launcher archive" << std::endl;
    *mDecoded = DecodedFile();
    File(TemporaryNames::launcherDecoded(mJar.pathPrefix)).remove();
    File(patchPathFor(mJar.pathPrefix)).remove();
    runner.addTaskNext(mFallback, shared_from_this());
}
