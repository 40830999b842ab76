#pragma once

#include <memory>
#include <string>

#include "download/DecodePlan.h"
#include "tasks/Task.h"
#include "util/TemporaryNames.h"

// Installs launcher.jar from a downloaded patch, or falls back to the whole
// launcher archive. As the success follow-up of the patch's download into
// pathPrefix + "tmp.jar.ovdelta", whose plan (DecodePlan::patch) applies the
// patch to the installed jar while it arrives, into pathPrefix + "tmp.jar"
// and into the record it shares with the install task (decoded); where that
// did not end whole, the patch is
// applied here once more from the verified file, to learn why. The new jar
// must have the manifest's SHA-1, and its SHA-256 where given (both taken
// as the applier wrote it, never read back); it is then
// installed exactly as the whole archive's jar is, by the install task it
// is given, told that the jar is decoded. As the failure follow-up of that
// download (a 404, hashes that do not match, no room), or on any failure
// above, it logs "Patch failed: <reason>; downloading the whole launcher
// archive", removes what the patch left and queues the fallback (the whole
// archive's download) next, in the same run. Always returns true.
class PatchLauncherTask : public Task {
public:
    enum class Role { PatchDownloaded, PatchDownloadFailed };

    struct Jar {
        std::string pathPrefix;    // the launcher folder's "launcher"
        std::string installed;     // the installed launcher.jar the patch applies to
        std::string sha1;          // the manifest's SHA-1 of the new jar
        std::string sha256;        // and its SHA-256; "" when not given
    };

    // decoded: the record the install task reads (InstallLauncherTask::decoded()).
    PatchLauncherTask(Role role, Jar jar, TaskPointer install, std::shared_ptr<DecodedFile> decoded,
                      TaskPointer fallback, LogFile& log, TaskFactory& factory);

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             TaskPointer parent) override;

    void addCause(const std::string& sentence) override { mCause = sentence; }

    // Where the patch is downloaded to.
    static std::string patchPathFor(const std::string& pathPrefix) { return TemporaryNames::launcherPatch(pathPrefix); }

private:
    // Why the new jar cannot be installed; "" when it can.
    std::string checkNewJar();
    void fallBack(TaskRunner& runner, const std::string& reason);

    Role mRole;
    Jar mJar;
    TaskPointer mInstall;
    TaskPointer mFallback;
    std::shared_ptr<DecodedFile> mDecoded;
    std::string mCause;
};
