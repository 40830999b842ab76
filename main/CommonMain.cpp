#include "main/CommonMain.h"

#include <algorithm>
#include <clocale>
#include <memory>
#include <vector>

#include "main/ExitStatus.h"
#include "main/PrintRuntimeInfo.h"
#include "platform/Installation.h"
#include "platform/Platform.h"
#include "platform/ProxyInformation.h"
#include "settings/Settings.h"
#include "tasks/DefualtTaskFactory.h"
#include "tasks/TaskRunner.h"
#include "tasks/Window.h"
#include "util/File.h"
#include "util/LogFile.h"

namespace {

// Whether the launcher archive and a runtime are installed now, after
// whatever the run installed before it stopped.
bool installedFilesCanRun(Platform* platform, Settings& settings) {
    return File(settings.launcherJar).exist() &&
           !platform->getLatestJava(settings.useJdk, settings.is64Bit, "").empty();
}

}  // namespace

int commonMain(Platform* platform, Installation& installation, Window* window, LogFile& log,
               std::list<std::string>& arguments) {
    std::setlocale(LC_ALL, "");
    // An installation that a crash interrupted is settled before anything
    // reads the installed files.
    installation.recover(
        platform->getApplicationDir(std::vector<std::string>(arguments.begin(), arguments.end())));
    Settings settings(platform, arguments);
    ProxyInformation::fillFor(settings.manifestUrl, true);
    printRuntimeInfo(platform, log, settings);
    if (!settings.checkValidStartDirectory(platform)) return exit_status::kRefused;
    platform->clearTmpFiles(settings);
    // Under the updater's lock no other download can be writing them.
    installation.removeDownloadLeftovers(settings.tmpDir.getPath(), settings.launcherDir.getPath());

    if (std::find(arguments.begin(), arguments.end(), "--clean") != arguments.end()) {
        clean(platform);
        return exit_status::kDone;
    }

    DefualtTaskFactory factory(log);
    TaskRunner runner(platform, *window, settings);
    runner.addTask(factory.createCheckConfigurationTask(), nullptr);
    const bool completed = runner.runTasks(nullptr);
    if (settings.updateFailed && !completed) {
        // The failure was shown; the game the player has still starts.
        if (installedFilesCanRun(platform, settings))
            factory.createStartJarTask()->run(runner, platform, *window, settings, nullptr);
        else
            log << "Nothing installed can run" << std::endl;
    }
    platform->closeWindow();
    if (settings.updateFailed) return exit_status::kFailed;
    return completed ? exit_status::kDone : exit_status::kCancelled;
}

void clean(Platform* platform) {
    (void)platform;
    for (const char* name : {"game", "runtime", "tools", "nativelog.txt", "launcherLog.txt"}) {
        File(name).remove();
    }
}
