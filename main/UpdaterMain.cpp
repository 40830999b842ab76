#include "main/UpdaterMain.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "desktop/DesktopWindow.h"
#include "host/MessageBox.h"
#include "host/ProcessArguments.h"
#include "host/ProxyChoice.h"
#include "host/RunningExecutable.h"
#include "host/SystemLog.h"
#include "main/CommonMain.h"
#include "main/DataFolder.h"
#include "main/ExitStatus.h"
#include "platform/Installation.h"
#include "platform/InstallJournal.h"
#include "platform/PlatformOSX.h"
#include "settings/HandOver.h"
#include "tasks/TerminalWindow.h"
#include "util/File.h"
#include "util/LogFile.h"

std::shared_ptr<Window> createProgressWindow(Platform* platform) {
    if (std::unique_ptr<Window> desktop = openDesktopWindow(platform)) return desktop;
    return std::make_shared<TerminalWindow>(platform);
}

namespace {

// How long a starting updater waits for a lock held by another process
// before it takes it for another updater's run (a launcher's recovery holds
// the bundle's lock for a moment).
constexpr std::chrono::milliseconds kLockPatience{3000};

// The start directory the updater's run uses: the value of "--workDir",
// else the application-data folder.
std::string startDirectoryOf(const std::vector<std::string>& args, const std::string& appData) {
    auto workDir = std::find(args.begin(), args.end(), "--workDir");
    if (workDir == args.end() || std::next(workDir) == args.end()) return appData;
    return *std::next(workDir);
}

}  // namespace

int updaterMain(int argc, char** argv) {
    std::list<std::string> arguments = host::processArguments(argc, argv);
    const std::vector<std::string> args(arguments.begin(), arguments.end());
    // Only a launcher's hand-over says which bundle to update: anything
    // else (a start by hand) could make the updater install over itself.
    // Refused before any lock, log or folder is touched.
    std::string running;
    host::readExecutablePath(running);
    const std::string invalid = HandOver::problemOf(arguments, running);
    if (!invalid.empty()) {
        host::systemLog("Not started by a valid hand-over of the launcher; nothing is changed: " +
                        invalid);
        host::showMessageBox("Orvanta updater",
                             "Unable to start the Orvanta updater. Please reinstall Orvanta.", "OK");
        return exit_status::kRefused;
    }
    std::string dataFolder, problem;
    if (!DataFolder::prepare(dataFolder, problem)) {
        host::showMessageBox("Orvanta updater", problem, "OK");
        return exit_status::kRefused;
    }
    File appData(dataFolder);
    host::ProxyChoice::useCredentialsFile(appData.getPath() + "/" + host::ProxyChoice::kCredentialsFileName);
    // One updater per installation, before anything is read, truncated or
    // removed: another one's run brings the game, so this one ends.
    Installation::UpdaterLock lock(
        InstallJournal::bundleOfApplicationDir(PlatformOSX::applicationDirOf(args)),
        startDirectoryOf(args, appData.getPath()), kLockPatience);
    if (lock.busy()) {
        host::systemLog("Another updater is running for this installation; this one ends");
        return exit_status::kAnotherUpdaterRuns;
    }
    LogFile log(appData.getPath() + "/updaterlog.txt", false, false);

    std::unique_ptr<PlatformOSX> platform = std::make_unique<PlatformOSX>(log);
    platform->installation().adoptUpdaterLock(std::move(lock));
    // The platform holds the only reference: closeWindow() at the end of
    // the queue destroys the window, or the platform does when it ends.
    Window* window = nullptr;
    {
        std::shared_ptr<Window> created = createProgressWindow(platform.get());
        window = created.get();
        platform->setWindow(std::move(created));
    }
    return commonMain(platform.get(), platform->installation(), window, log, arguments);
}
