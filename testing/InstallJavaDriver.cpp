// Runs the runtime installation task as the updater's queue runs it, for
// tests that stop it at each step: on this platform the check task never
// queues it (the runtime comes with the bundle).
// Usage: install_java_driver <application dir> <archive base> <version>
// The archive is <archive base>.lzma; the runtime goes to
// <application dir>/runtime/jre-x64/<version>. Exit status 0 when the queue
// ran to its end.
#include <iostream>
#include <list>
#include <memory>
#include <string>

#include "platform/PlatformOSX.h"
#include "settings/Settings.h"
#include "tasks/DefualtTaskFactory.h"
#include "tasks/TaskRunner.h"
#include "testing/RecordingWindow.h"
#include "util/LogFile.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: install_java_driver <application dir> <archive base> <version>\n";
        return 2;
    }
    const std::string appDir = argv[1];
    LogFile log(appDir + "/../../install-java-driver.log", false, false);
    auto osx = std::make_unique<PlatformOSX>(log);
    Platform* platform = osx.get();
    osx->installation().recover(appDir);
    std::list<std::string> arguments{argv[0], "--nativeStartupPath", appDir};
    Settings settings(platform, arguments);
    settings.javaVersion = argv[3];
    testing_support::RecordingWindow window(platform);
    DefualtTaskFactory factory(log);
    TaskRunner runner(platform, window, settings);
    File javaDir(platform->getJavaDir(settings.useJdk, settings.is64Bit, "."), argv[3]);
    runner.addTask(factory.createInstallJavaTask(argv[2], javaDir, TaskPointer(), TaskPointer()),
                   TaskPointer());
    runner.runTasks(TaskPointer());
    return 0;
}
