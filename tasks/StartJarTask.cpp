/*
 * Takes the application path from the value behind the first "--nativePath" in the process
 * arguments and launches it through host::launchApplication with a copy of those arguments.
 */
#include "tasks/StartJarTask.h"

#include <algorithm>
#include <iterator>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "host/Workspace.h"
#include "settings/HandOver.h"
#include "settings/Settings.h"
#include "util/LogFile.h"

StartJarTask::StartJarTask(LogFile& log, TaskFactory& factory) : Task(log, factory) {}

bool StartJarTask::run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
                       TaskPointer parent) {
    (void)runner;
    (void)platform;
    (void)window;
    (void)parent;
    const std::list<std::string>& arguments = settings.getCommandLineArguments();
    auto option = std::find(arguments.begin(), arguments.end(), "--nativePath");
    // The second test covers an option that ends the list, as in {updater, "--nativePath"};
    // without it the dereference below would read past the end.
    if (option == arguments.end() || std::next(option) == arguments.end()) {
        mLog << "Can't start the application..." << std::endl;
        return true;
    }
    const std::string& applicationPath = *std::next(option);
    mLog << "Starting application: " << applicationPath << std::endl;
    std::vector<std::string> list(arguments.begin(), arguments.end());
    // Added to the copy, so the list inside Settings keeps its content.
    if (settings.updateFailed) list.emplace_back(HandOver::kStartInstalled);
    if (!host::launchApplication(applicationPath, list))
        mLog << "Could not start the application: " << applicationPath << std::endl;
    return true;
}
