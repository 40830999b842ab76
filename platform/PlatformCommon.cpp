#include "platform/PlatformCommon.h"

#include <utility>
#include <vector>

#include "platform/ProxyInformation.h"
#include "settings/Settings.h"
#include "tasks/Window.h"
#include "util/LogFile.h"
#include "util/LzmaUnpacker.h"
#include "util/StringUtilities.h"
#include "util/ZipUnpacker.h"

PlatformCommon::PlatformCommon(LogFile& log) : mLog(log), mInstallation(log) {}

File PlatformCommon::getJavaDir(bool jdk, bool x64, const std::string& base) {
    return File(base + "/runtime/" + (jdk ? "jdk-" : "jre-") + (x64 ? "x64" : "x32"));
}

std::string PlatformCommon::getLatestJava(bool jdk, bool x64, const std::string& base) {
    (void)base;
    std::vector<File> versions = listJavaVersions(jdk, x64);
    if (versions.empty() || versions.front().getPath().empty()) return "";
    return lastPathComponent(versions.front().getPath());
}

void PlatformCommon::clearTmpFiles(Settings& settings) {
    // Always the JRE folder: that is where the runtime installation unpacks.
    mInstallation.clearTmpFiles(getJavaDir(false, settings.is64Bit, ".").getPath());
}

void PlatformCommon::clearOldJREs(const std::string& keep, Settings& settings) {
    mInstallation.clearOldJREs(getJavaDir(settings.useJdk, settings.is64Bit, ".").getPath(), keep);
}

void PlatformCommon::printProxyInformation() {
    const ProxyInformation& proxy = ProxyInformation::instance;
    if (!proxy.mAutoConfigurationUrl.empty()) mLog << "Auto configured proxy is used" << std::endl;
    if (!proxy.mManualProxy.empty()) mLog << "Specified proxy is used" << std::endl;
    if (!proxy.mBypassList.empty()) mLog << "A Proxy bypass list is used " << std::endl;
}

bool PlatformCommon::unpackLZMA(const std::string& source, const std::string& destination, std::string& sha1) {
    return LzmaUnpacker::unpackFile(File(source), File(destination), mLog, &sha1);
}

bool PlatformCommon::unpackZip(const std::string& source, const std::string& destination) {
    return ZipUnpacker::unpackFile(File(source), File(destination), this, mLog);
}

void PlatformCommon::closeWindow() {
    // The window ends here unless its host still holds it.
    mWindow.reset();
}

UnpackUpdaterResult PlatformCommon::unpackUpdater(const File& archive, Settings& settings,
                                                  Window& window, const std::string& expectedAppHash) {
    (void)archive;
    (void)settings;
    (void)window;
    (void)expectedAppHash;
    return UnpackUpdaterResult::NothingChanged;
}

void PlatformCommon::setWindow(std::shared_ptr<Window> window) {
    mWindow = std::move(window);
}

std::vector<File> PlatformCommon::listJavaVersions(bool jdk, bool x64) {
    std::vector<File> versions;
    getJavaDir(jdk, x64, ".").findFiles(File::DIRECTORIES_ONLY, FindFilesPatterns::mAllFiles, false,
                                        versions);
    return versions;
}

std::string PlatformCommon::lastPathComponent(const std::string& path) {
    std::vector<std::string> pieces = StringUtilities::split(path, '/');
    return pieces.empty() ? "" : pieces.back();
}
