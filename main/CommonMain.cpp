#include "main/CommonMain.h"

#include <algorithm>
#include <clocale>
#include <memory>
#include <vector>

#include "main/PrintRuntimeInfo.h"
#include "platform/InstallRecovery.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "tasks/DefualtTaskFactory.h"
#include "tasks/TaskRunner.h"
#include "tasks/Window.h"
#include "util/File.h"
#include "util/LogFile.h"

void commonMain(Platform* platform, Window* window, LogFile& log,
                std::list<std::string>& arguments) {
    std::setlocale(LC_ALL, "");
    // An installation that a crash interrupted is settled before anything
    // reads the installed files.
    InstallRecovery recovery(log);
    recovery.recover(
        platform->getApplicationDir(std::vector<std::string>(arguments.begin(), arguments.end())));
    Settings settings(platform, arguments);
    printRuntimeInfo(platform, log, settings);
    if (!settings.checkValidStartDirectory(platform)) return;
    platform->clearTmpFiles(settings);
    // No download runs yet that could be writing them.
    recovery.removeLauncherArchiveLeftovers(File(settings.launcherDir, "launcher").getPath());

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
