/*
 * Writes labelled lines to the log, taking the system name and data folder from the platform and
 * the other values from the settings, then leaves the proxy facts to the platform.
 */
#include "main/PrintRuntimeInfo.h"

#include <ostream>

#include "platform/Platform.h"
#include "settings/Settings.h"
#include "util/LogFile.h"

void printRuntimeInfo(Platform* platform, LogFile& log, Settings& settings) {
    log << "Native Launcher Version: " << settings.nativeLauncherVersion << std::endl;
    log << "Operating System: " << platform->getOSFriendlyName() << std::endl;
    log << "Application Hash: " << settings.applicationHash << std::endl;
    log << "Application Data directory: " << platform->getAppDataFolder() << std::endl;
    log << "Executable Path: " << settings.executable.getPath() << std::endl;
    log << "App Directory dir: " << settings.applicationDir << std::endl;
    log << "Start dir: " << settings.startDir.getPath() << std::endl;
    log << "Launcher dir: " << settings.launcherDir.getPath() << std::endl;
    log << "TmpDir dir: " << settings.tmpDir.getPath() << std::endl;
    log << "Java Launcher hash: " << settings.javaLauncherHash << std::endl;
    log << "Java Version: " << settings.javaVersion << std::endl;
    // Spelled out as a digit, so the stream's boolalpha flag cannot turn it into a word.
    log << "x64: " << (settings.is64Bit ? "1" : "0") << std::endl;
    // The log is not passed on, so where these lines go is up to the platform object.
    platform->printProxyInformation();
}
