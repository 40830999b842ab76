#include "tasks/CheckConfigurationTask.h"

#include <ostream>
#include <utility>
#include <string>

#include "config/LauncherConfiguration.h"
#include "host/ProxyChoice.h"
#include "http/HTTPAbortHandle.h"
#include "platform/Installation.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "tasks/PatchLauncherTask.h"
#include "tasks/TaskFactory.h"
#include "tasks/TaskRunner.h"
#include "tasks/Window.h"
#include "util/File.h"
#include "util/LogFile.h"
#include "util/TemporaryNames.h"

CheckConfigurationTask::CheckConfigurationTask(LogFile& log, TaskFactory& factory)
    : Task(log, factory) {}

bool CheckConfigurationTask::run(TaskRunner& runner, Platform* platform, Window& window,
                                 Settings& settings, TaskPointer parent) {
    (void)parent;
    // On a slow network the check may take a while: the player sees it and
    // may close it.
    window.show();
    window.setTitle("Checking for updates");
    window.setText("");
    window.setIndeterminate(true);
    HTTPAbortHandle abort;
    window.setOnClose([&abort] { abort.abort(); });
    LauncherConfiguration configuration(
        platform, settings, mLog, ManifestFetchLimits::updater(!settings.javaVersion.empty()), &abort,
        [&window](unsigned int seconds) {
            window.setText("The server is busy: trying again in " + std::to_string(seconds) + " s");
        });
    // No close may reach the handle once it has gone.
    window.setOnClose({});
    for (const std::string& note : host::ProxyChoice::takeNotes()) mLog << note << std::endl;
    if (abort.aborted()) {
        mLog << "The check for updates was closed" << std::endl;
        runner.addTaskNext(mFactory.createFailMessageTask(settings.msgDownloadFailed, true),
                           TaskPointer());
        return true;
    }
    if (configuration.mLoaded) {
        mLog << "Downloaded config" << std::endl;
        if (configuration.shouldUpdateNativeLauncher())
            updateNativeLauncher(configuration, runner, settings, platform);
        if (platform->isOSX() || !configuration.shouldUpdateNativeLauncher()) {
            if (configuration.shouldUpdateJavaRuntime())
                updateJavaVersion(configuration, runner, platform, settings);
            if (configuration.shouldUpdateJavaLauncher())
                updateGameLauncher(configuration, platform, runner, settings);
        }
        // A build of a new bundle that an earlier run left unfinished is of
        // no use unless this run goes on with it.
        if (!mBundleTreeQueued && platform->isOSX()) platform->installation().removeBundleTree(settings.applicationDir);
        mLog << "Check to see if we can run the launcher" << std::endl;
        if (platform->isOSX() || !configuration.shouldUpdateNativeLauncher()) runJavaLauncher(runner);
        TemporaryNames::remove(
            TemporaryNames::stalePartials(settings.tmpDir.getPath(), settings.launcherDir.getPath(), mDownloadTargets),
            mLog, "Removed a partial download that the manifest no longer names:");
        return true;
    }

    mLog << "Failed to download manifest" << std::endl;
    // Nothing could be updated: the launcher started next runs what is
    // installed instead of handing over again.
    settings.updateFailed = true;
    if (configuration.canRunWithoutConfig()) {
        // The player learns what to mend, and plays the installed game.
        if (!host::ProxyChoice::refusingProxy().empty())
            platform->showMessageBox(settings.msgProxyCredentials, settings);
        runJavaLauncher(runner);
    } else {
        runner.addTaskNext(mFactory.createFailMessageTask(settings.msgDownloadFailed, true),
                           TaskPointer());
    }
    return true;
}

// The version comes from the manifest and becomes a folder name, so it must be a single plain
// name. Something like "../x" would lead out of the runtime tree.
bool CheckConfigurationTask::isUsableRuntimeVersion(const std::string& version) {
    return Installation::isPlainName(version);
}

void CheckConfigurationTask::updateNativeLauncher(LauncherConfiguration& configuration,
                                                  TaskRunner& runner, Settings& settings,
                                                  Platform* platform) {
    mLog << "Native launcher outdated!" << std::endl;
    mLog << "Hash should be " << configuration.mAppHash << std::endl;
    std::string target = TemporaryNames::bundleDownload(settings.tmpDir.getPath());
    TaskPointer success = mFactory.createUpdateLauncherTask(target, TaskPointer(), configuration.mAppHash);
    TaskPointer failure = mFactory.createFailMessageTask(settings.msgNativeLauncherUpdateFailed, false);
    std::string title = platform->isOSX() ? "Downloading runtime" : "Downloading native launcher";
    TaskPointer whole = mFactory.createDownloadFileTask(configuration.mAppLink, target, title, 3,
                                                        configuration.mDownloadHash, configuration.mDownloadSize,
                                                        configuration.mDownloadSha256, success, failure,
                                                        configuration.mDownloadMirrors);
    // Where the manifest lists the bundle's files, only what changed is
    // fetched; the whole zip stays the fallback.
    if (platform->isOSX() && configuration.mBundleTree.usable()) {
        queueDownload(runner,
                      mFactory.createBuildBundleTreeTask(configuration.mBundleTree, settings.applicationDir, whole,
                                                         configuration.mAppHash),
                      target, shared_from_this());
        mBundleTreeQueued = true;
        return;
    }
    queueDownload(runner, whole, target, shared_from_this());
}

void CheckConfigurationTask::updateJavaVersion(LauncherConfiguration& configuration,
                                               TaskRunner& runner, Platform* platform,
                                               Settings& settings) {
    mLog << "Update Java Version" << std::endl;
    const std::string& version = configuration.mRuntimeVersion;
    if (!isUsableRuntimeVersion(version)) {
        // It would name a folder outside the runtime tree, or none.
        mLog << "Runtime version is not a plain folder name; no runtime update" << std::endl;
        return;
    }
    File home(platform->getJavaDir(settings.useJdk, settings.is64Bit, "."), version);
    mLog << "Runtime outdated!" << std::endl;
    mLog << "Runtime version should be should be " << version << std::endl;

    // This has to be read before settings.javaVersion is overwritten below; afterwards a first
    // installation would look like an update and get the wrong message.
    bool noneInstalled = settings.javaVersion.empty();
    const std::string& failedText =
        noneInstalled ? settings.msgRuntimeInstallFailed : settings.msgRuntimeUpdateFailed;
    TaskPointer failure = mFactory.createFailMessageTask(failedText, noneInstalled);
    // From here on the settings name the new version, although its download has only been
    // prepared.
    settings.javaVersion = version;

    // The download's target and the install task's input both derive from this one base, which is
    // how the installer finds the archive. Changing one without the other would break that link.
    const std::string archiveBase = TemporaryNames::runtimeArchiveBase(settings.tmpDir.getPath());
    TaskPointer success =
        mFactory.createInstallJavaTask(archiveBase, home, TaskPointer(), TaskPointer(), failedText, noneInstalled);
    const std::string target = TemporaryNames::runtimeDownload(archiveBase);
    queueDownload(runner,
                  mFactory.createDownloadFileTask(configuration.mRuntimeUrl, target, "Downloading runtime", 3,
                                                  configuration.mRuntimeHash, success, failure),
                  target, shared_from_this());
}

void CheckConfigurationTask::updateGameLauncher(LauncherConfiguration& configuration,
                                                Platform* platform, TaskRunner& runner,
                                                Settings& settings) {
    (void)platform;
    mLog << "Game launcher outdated!" << std::endl;
    mLog << "Hash should be " << configuration.mLauncherHash << std::endl;
    if (!settings.launcherDir.exist()) settings.launcherDir.mkDirs();
    std::string prefix = TemporaryNames::launcherPrefix(settings.launcherDir.getPath());

    bool noneInstalled = settings.javaLauncherHash.empty();
    const std::string& failedText =
        noneInstalled ? settings.msgGameLauncherInstallFailed : settings.msgGameLauncherUpdateFailed;
    TaskPointer failure = mFactory.createFailMessageTask(failedText, noneInstalled);
    // The archive decoded while it arrives, into what its installation reads.
    auto decoded = std::make_shared<DecodedFile>();
    TaskPointer success = mFactory.createInstallLauncherTask(
        prefix, TaskPointer(), TaskPointer(), configuration.mLauncherHash, failedText, noneInstalled, decoded);
    const std::string target = TemporaryNames::launcherDownload(prefix);
    TaskPointer whole = mFactory.createDownloadFileTask(
        configuration.mLauncherArchiveUrl, target, "Downloading launcher", 3, configuration.mLauncherArchiveHash,
        configuration.mLauncherArchiveSize, configuration.mLauncherArchiveSha256, success, failure,
        configuration.mLauncherArchiveMirrors, DecodePlan::lzma(TemporaryNames::launcherDecoded(prefix), decoded));

    const LauncherConfiguration::LauncherPatch* patch = configuration.patchFrom(settings.javaLauncherHash);
    if (patch == nullptr) {
        if (!noneInstalled && !configuration.mLauncherPatches.empty())
            mLog << "Patch failed: no patch for the installed launcher.jar (SHA-1 " << settings.javaLauncherHash
                 << "); downloading the whole launcher archive" << std::endl;
        queueDownload(runner, whole, target, TaskPointer());
        return;
    }
    // The patch first; whatever goes wrong with it, the whole archive in
    // the same run.
    mLog << "Launcher patch from " << patch->from << ": " << patch->size << " bytes instead of the archive's "
         << (configuration.mLauncherArchiveSize ? std::to_string(*configuration.mLauncherArchiveSize) : "unknown")
         << std::endl;
    // The patch applied while it arrives, into what the rebuilt jar's
    // installation reads.
    auto rebuilt = std::make_shared<DecodedFile>();
    TaskPointer install = mFactory.createInstallLauncherTask(prefix, TaskPointer(), TaskPointer(),
                                                             configuration.mLauncherHash, failedText, noneInstalled,
                                                             rebuilt);
    const std::string installed = settings.launcherJar.getPath();
    TaskPointer patched = mFactory.createPatchLauncherTask(false, prefix, installed, configuration.mLauncherHash,
                                                           configuration.mLauncherSha256, install, rebuilt, whole);
    TaskPointer patchFailed = mFactory.createPatchLauncherTask(true, prefix, installed, configuration.mLauncherHash,
                                                               configuration.mLauncherSha256, install, rebuilt, whole);
    const std::string patchTarget = TemporaryNames::launcherPatch(prefix);
    queueDownload(runner,
                  mFactory.createDownloadFileTask(patch->url, patchTarget, "Downloading launcher", 3, patch->sha1,
                                                  patch->size, patch->sha256, patched, patchFailed, patch->mirrors,
                                                  DecodePlan::patch(TemporaryNames::launcherDecoded(prefix), installed,
                                                                    rebuilt)),
                  patchTarget, TaskPointer());
    // The whole archive may follow in this run: its partial file stays.
    mDownloadTargets.push_back(target);
}

// Queuing and recording belong together: a download added to the runner without its target in
// mDownloadTargets could lose its partial file to the cleanup at the end of run(). The fallback
// archive is not queued here, so its target is recorded separately.
void CheckConfigurationTask::queueDownload(TaskRunner& runner, TaskPointer download, const std::string& target,
                                           TaskPointer parent) {
    runner.addTask(std::move(download), std::move(parent));
    mDownloadTargets.push_back(target);
}

// The start is a queued task like the downloads, so this returns before the launcher runs. It
// serves both the normal path and the one without a manifest.
void CheckConfigurationTask::runJavaLauncher(TaskRunner& runner) {
    mLog << "runJavaLauncher" << std::endl;
    runner.addTask(mFactory.createStartJarTask(), shared_from_this());
}
