#include "main/LauncherMain.h"

#include <list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/LauncherConfiguration.h"
#include "host/MessageBox.h"
#include "host/ProcessArguments.h"
#include "host/ProxyChoice.h"
#include "host/RunningExecutable.h"
#include "host/UrlHelperProcess.h"
#include "host/Workspace.h"
#include "main/DataFolder.h"
#include "main/ExitStatus.h"
#include "settings/HandOver.h"
#include "main/JavaPreparation.h"
#include "main/LoadJava.h"
#include "main/PrintRuntimeInfo.h"
#include "main/UpdateLoopGuard.h"
#include "platform/Installation.h"
#include "platform/Platform.h"
#include "platform/PlatformOSX.h"
#include "platform/ProxyInformation.h"
#include "settings/Settings.h"
#include "util/File.h"
#include "util/LogFile.h"

namespace {

// Starts the updater application inside this bundle with the bundle's
// places and the launcher's arguments as Settings made them (start and
// temporary folders absolute), without waiting for it. False, with a log
// line, when it could not be started.
bool handOverToUpdater(Settings& settings, LogFile& log) {
    std::string bundle = host::mainBundlePath();
    std::string updater = bundle + "/" + "Contents/Orvanta Updater.app";
    std::vector<std::string> arguments = HandOver::updaterArguments(
        bundle, settings.executable.getPath(), settings.getCommandLineArguments());
    if (host::launchApplication(updater, arguments)) return true;
    log << "Failed to start the updater: " << updater << std::endl;
    return false;
}
// The installed runtime's home and launcher library.
struct JavaPaths {
    File javaHome;
    File library;
};

JavaPaths javaPathsFor(Platform* platform, Settings& settings) {
    File javaDir = platform->getJavaDir(settings.useJdk, settings.is64Bit, ".");
    File javaHome(javaDir, settings.javaVersion);
    return {javaHome, File(javaHome, platform->getJavaExecutablePath())};
}

// The exit status of the in-process start.
int startJavaInProcess(Platform* platform, LogFile& log, Settings& settings,
                       UpdateLoopGuard& guard, JavaPreparation* prepared) {
    JavaPaths java = javaPathsFor(platform, settings);
    if (!settings.checkValidStartDirectory(platform)) return exit_status::kRefused;
    guard.recordJavaStart();
    return loadJava(java.library, java.javaHome, log, settings, platform, prepared)
               ? exit_status::kDone
               : exit_status::kFailed;
}

// After a failure the player was told about: the installed game where it
// can run; the failure's status in every case.
int startInstalledAfterFailure(Platform* platform, LogFile& log, Settings& settings,
                               UpdateLoopGuard& guard, JavaPreparation* prepared,
                               bool canRun) {
    if (canRun) startJavaInProcess(platform, log, settings, guard, prepared);
    return exit_status::kFailed;
}

// The update-failed text of the first piece that is outdated.
std::string updateFailedText(LauncherConfiguration& configuration, Settings& settings) {
    if (configuration.shouldUpdateNativeLauncher()) return settings.msgNativeLauncherUpdateFailed;
    if (configuration.shouldUpdateJavaRuntime())
        return settings.javaVersion.empty() ? settings.msgRuntimeInstallFailed
                                            : settings.msgRuntimeUpdateFailed;
    if (configuration.shouldUpdateJavaLauncher())
        return settings.javaLauncherHash.empty() ? settings.msgGameLauncherInstallFailed
                                                 : settings.msgGameLauncherUpdateFailed;
    return settings.msgNativeLauncherUpdateFailed;
}

}  // namespace

int launcherMain(int argc, char** argv, bool helperVariableIgnored) {
    std::string dataFolder, problem;
    if (!DataFolder::prepare(dataFolder, problem)) {
        host::showMessageBox("Orvanta updater", problem, "OK");
        return exit_status::kRefused;
    }
    File appData(dataFolder);
    host::ProxyChoice::useCredentialsFile(appData.getPath() + "/" + host::ProxyChoice::kCredentialsFileName);
    LogFile log(appData.getPath() + "/nativelog.txt", false, false);
    if (helperVariableIgnored) log << host::UrlHelperProcess::ignoredLine() << std::endl;

    std::unique_ptr<Platform> platform = std::make_unique<PlatformOSX>(log);
    std::list<std::string> arguments = host::processArguments(argc, argv);
    // Given by an updater whose update failed: this start runs what is
    // installed and hands over to nobody.
    const bool startInstalled = HandOver::takeStartInstalledMarker(arguments);
    // An installation that a crash interrupted is settled before anything
    // reads the installed files.
    platform->installation().recover(
        platform->getApplicationDir(std::vector<std::string>(arguments.begin(), arguments.end())));
    Settings settings(platform.get(), arguments);
    // The desktop's settings and PAC files are read in the URL helpers, so
    // that no JavaScript engine is loaded beside the virtual machine: here
    // only the environment's are known.
    ProxyInformation::fillFor(settings.manifestUrl, false);
    printRuntimeInfo(platform.get(), log, settings);

    if (!settings.executable.isWriteable()) {
        platform->showMessageBox(settings.msgRunningFromDiskImage, settings);
        return exit_status::kNotWritable;
    }

    UpdateLoopGuard guard(appData.getPath(), &log);
    const bool installedCanRun = !settings.javaLauncherHash.empty() && !settings.javaVersion.empty();
    if (startInstalled) {
        log << "The update failed: starting the installed files" << std::endl;
        if (installedCanRun) return startJavaInProcess(platform.get(), log, settings, guard, nullptr);
        platform->showMessageBox(settings.msgDownloadFailed, settings);
        return exit_status::kFailed;
    }
    // The in-process start needs nothing of the manifest's answer: it is
    // begun while the manifest is fetched, and used or dropped afterwards.
    std::optional<JavaPreparation> java;
    // The fetch loads libcurl and its thirty libraries, which would hold the
    // dynamic loader's locks that the virtual machine takes at every thread
    // it creates: in a helper process, neither waits for the other.
    host::UrlHelperProcess::enable();
    if (settings.startDirError.empty()) {
        JavaPaths paths = javaPathsFor(platform.get(), settings);
        java.emplace(paths.library, paths.javaHome, settings, appData.getPath() + "/javastart.pending",
                     appData.getPath());
    }
    JavaPreparation* prepared = java ? &*java : nullptr;
    if (prepared != nullptr) prepared->awaitLibrary();
    // Bounded: a host that never answers, or answers a byte at a time,
    // must not hold the installed game; nor, on a first install, leave the
    // player without a sign of the check (the updater's window shows it).
    LauncherConfiguration configuration(platform.get(), settings, log, ManifestFetchLimits::launcher());
    for (const std::string& note : host::ProxyChoice::takeNotes()) log << note << std::endl;
    if (configuration.mLoaded && configuration.needsUpdate()) {
        const long long now = UpdateLoopGuard::currentTime();
        if (guard.mustNotHandOver(now)) {
            log << "Not handing over to the updater again: " << UpdateLoopGuard::kMaxHandOvers
                << " hand-overs within " << UpdateLoopGuard::kWindowSeconds / 60
                << " minutes brought no start of the Java launcher" << std::endl;
            platform->showMessageBox(updateFailedText(configuration, settings), settings);
            return startInstalledAfterFailure(platform.get(), log, settings, guard, prepared,
                                              configuration.canRunWithoutConfig());
        }
        log << "We need to update!" << std::endl;
        // Recorded first: the updater may start this launcher again at once.
        guard.recordHandOver(now);
        if (handOverToUpdater(settings, log)) return exit_status::kDone;
        // Without the updater the player is told, and keeps the installed
        // game where it can run.
        platform->showMessageBox(settings.msgUpdaterStartFailed, settings);
        return startInstalledAfterFailure(platform.get(), log, settings, guard, prepared,
                                          configuration.canRunWithoutConfig());
    }
    if (configuration.mLoaded || configuration.canRunWithoutConfig()) {
        // A proxy that wants credentials: the player learns where they go,
        // and plays what is installed.
        const std::string refusing = host::ProxyChoice::refusingProxy();
        if (!configuration.mLoaded && !refusing.empty()) {
            log << "The proxy " << refusing << " refused the connection: asking the player for its credentials"
                << std::endl;
            platform->showMessageBox(settings.msgProxyCredentials, settings);
        }
        return startJavaInProcess(platform.get(), log, settings, guard, prepared);
    }
    // Nothing runnable and no manifest within the short limits: the updater
    // checks again with longer ones, in a window the player can close.
    const long long now = UpdateLoopGuard::currentTime();
    if (!guard.mustNotHandOver(now)) {
        log << "No manifest yet; the updater checks again" << std::endl;
        guard.recordHandOver(now);
        if (handOverToUpdater(settings, log)) return exit_status::kDone;
        platform->showMessageBox(settings.msgUpdaterStartFailed, settings);
        return exit_status::kFailed;
    }
    platform->showMessageBox(settings.msgDownloadFailed, settings);
    return exit_status::kFailed;
}
