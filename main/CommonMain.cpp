#include "main/CommonMain.h"

#include <algorithm>
#include <clocale>
#include <memory>
#include <vector>

#include "main/PrintRuntimeInfo.h"
#include "platform/Installation.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "tasks/DefualtTaskFactory.h"
#include "tasks/TaskRunner.h"
#include "tasks/Window.h"
#include "util/File.h"
#include "util/LogFile.h"

void commonMain(Platform* platform, Installation& installation, Window* window, LogFile& log,
                std::list<std::string>& arguments) {
    std::setlocale(LC_ALL, "");
    // An installation that a crash interrupted is settled before anything
    // reads the installed files.
    installation.recover(
        platform->getApplicationDir(std::vector<std::string>(arguments.begin(), arguments.end())));
    Settings settings(platform, arguments);
    printRuntimeInfo(platform, log, settings);
    if (!settings.checkValidStartDirectory(platform)) return;
    platform->clearTmpFiles(settings);
    // Under the updater's lock no other download can be writing them.
    installation.removeDownloadLeftovers(settings.tmpDir.getPath(), settings.launcherDir.getPath());

    if (std::find(arguments.begin(), arguments.end(), "--clean") != arguments.end()) {
        clean(platform);
        return;
    }

    DefualtTaskFactory factory(log);
    TaskRunner runner(platform, *window, settings);
    runner.addTask(factory.createCheckConfigurationTask(), nullptr);
    runner.runTasks(nullptr);
    platform->closeWindow();
}

void clean(Platform* platform) {
    (void)platform;
    for (const char* name : {"game", "runtime", "tools", "nativelog.txt", "launcherLog.txt"}) {
        File(name).remove();
    }
}
