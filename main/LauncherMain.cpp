#include "main/LauncherMain.h"

#include <list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/LauncherConfiguration.h"
#include "host/ProcessArguments.h"
#include "host/RunningExecutable.h"
#include "host/Workspace.h"
#include "main/JavaPreparation.h"
#include "main/LoadJava.h"
#include "main/PrintRuntimeInfo.h"
#include "main/UpdateLoopGuard.h"
#include "platform/Installation.h"
#include "platform/Platform.h"
#include "platform/PlatformOSX.h"
#include "settings/Settings.h"
#include "util/File.h"
#include "util/LogFile.h"

namespace {

// Starts the updater application inside this bundle with the bundle's
// places and this process's own arguments, without waiting for it. False,
// with a log line, when it could not be started.
bool handOverToUpdater(Settings& settings, LogFile& log, int argc, char** argv) {
    std::string bundle = host::mainBundlePath();
    std::string updater = bundle + "/" + "Contents/Orvanta Updater.app";
    std::vector<std::string> arguments = {
        "--nativePath",       bundle,
        "--nativeStartupPath", bundle + "/Contents",
        "--nativeExecutable", settings.executable.getPath(),
    };
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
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

void startJavaInProcess(Platform* platform, LogFile& log, Settings& settings,
                        UpdateLoopGuard& guard, JavaPreparation* prepared) {
    JavaPaths java = javaPathsFor(platform, settings);
    if (!settings.checkValidStartDirectory(platform)) return;
    guard.recordJavaStart();
    loadJava(java.library, java.javaHome, log, settings, platform, prepared);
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

int launcherMain(int argc, char** argv) {
    File appData(getOSXAppFolder());
    if (!appData.exist()) appData.mkDirs();
    LogFile log(appData.getPath() + "/nativelog.txt", false, false);

    std::unique_ptr<Platform> platform = std::make_unique<PlatformOSX>(log);
    std::list<std::string> arguments = host::processArguments(argc, argv);
    // An installation that a crash interrupted is settled before anything
    // reads the installed files.
    Installation(log).recover(
        platform->getApplicationDir(std::vector<std::string>(arguments.begin(), arguments.end())));
    Settings settings(platform.get(), arguments);
    printRuntimeInfo(platform.get(), log, settings);

    if (!settings.executable.isWriteable()) {
        platform->showMessageBox(settings.msgRunningFromDiskImage, settings);
        return -1;
    }

    UpdateLoopGuard guard(appData.getPath());
    // The in-process start needs nothing of the manifest's answer: it is
    // begun while the manifest is fetched, and used or dropped afterwards.
    std::optional<JavaPreparation> java;
    if (settings.startDirError.empty()) {
        JavaPaths paths = javaPathsFor(platform.get(), settings);
        java.emplace(paths.library, paths.javaHome, settings, appData.getPath() + "/javastart.pending");
    }
    JavaPreparation* prepared = java ? &*java : nullptr;
    if (prepared != nullptr) prepared->awaitLibrary();
    // Bounded: a host that never answers, or answers a byte at a time,
    // must not hold the installed game; nor, on a first install, leave the
    // player without a sign of the check (the updater's window shows it).
    LauncherConfiguration configuration(platform.get(), settings, log, ManifestFetchLimits::launcher());
    if (configuration.mLoaded && configuration.needsUpdate()) {
        const long long now = UpdateLoopGuard::currentTime();
        if (guard.mustNotHandOver(now)) {
            log << "Not handing over to the updater again: " << UpdateLoopGuard::kMaxHandOvers
                << " hand-overs within " << UpdateLoopGuard::kWindowSeconds / 60
                << " minutes brought no start of the Java launcher" << std::endl;
            platform->showMessageBox(updateFailedText(configuration, settings), settings);
            if (configuration.canRunWithoutConfig())
                startJavaInProcess(platform.get(), log, settings, guard, prepared);
            return 0;
        }
        log << "We need to update!" << std::endl;
        // Recorded first: the updater may start this launcher again at once.
        guard.recordHandOver(now);
        if (handOverToUpdater(settings, log, argc, argv)) return 0;
        // Without the updater the player is told, and keeps the installed
        // game where it can run.
        platform->showMessageBox(settings.msgUpdaterStartFailed, settings);
        if (configuration.canRunWithoutConfig())
            startJavaInProcess(platform.get(), log, settings, guard, prepared);
        return 0;
    }
    if (configuration.mLoaded || configuration.canRunWithoutConfig()) {
        startJavaInProcess(platform.get(), log, settings, guard, prepared);
        return 0;
    }
    // Nothing runnable and no manifest within the short limits: the updater
    // checks again with longer ones, in a window the player can close.
    const long long now = UpdateLoopGuard::currentTime();
    if (!guard.mustNotHandOver(now)) {
        log << "No manifest yet; the updater checks again" << std::endl;
        guard.recordHandOver(now);
        if (handOverToUpdater(settings, log, argc, argv)) return 0;
        platform->showMessageBox(settings.msgUpdaterStartFailed, settings);
        return 0;
    }
    platform->showMessageBox(settings.msgDownloadFailed, settings);
    return 0;
}
