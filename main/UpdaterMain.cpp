#include "main/UpdaterMain.h"

#include <list>
#include <string>

#include "desktop/DesktopWindow.h"
#include "host/ProcessArguments.h"
#include "main/CommonMain.h"
#include "platform/PlatformOSX.h"
#include "tasks/TerminalWindow.h"
#include "util/File.h"
#include "util/LogFile.h"

std::shared_ptr<Window> createProgressWindow(Platform* platform) {
    if (std::unique_ptr<Window> desktop = openDesktopWindow(platform)) return desktop;
    return std::make_shared<TerminalWindow>(platform);
}

int updaterMain(int argc, char** argv) {
    File appData(getOSXAppFolder());
    if (!appData.exist()) appData.mkDirs();
    LogFile log(appData.getPath() + "/updaterlog.txt", false, false);

    std::unique_ptr<PlatformOSX> platform = std::make_unique<PlatformOSX>(log);
    // The platform holds the only reference: closeWindow() at the end of
    // the queue destroys the window, or the platform does when it ends.
    Window* window = nullptr;
    {
        std::shared_ptr<Window> created = createProgressWindow(platform.get());
        window = created.get();
        platform->setWindow(std::move(created));
    }
    std::list<std::string> arguments = host::processArguments(argc, argv);
    commonMain(platform.get(), window, log, arguments);
    return 0;
}
