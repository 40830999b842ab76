#include "platform/PlatformOSX.h"

#include <algorithm>
#include <iterator>

#include "host/CurrentDirectory.h"
#include "host/MessageBox.h"
#include "host/PathUtilities.h"
#include "host/RunningExecutable.h"
#include "host/RuntimeLayout.h"
#include "host/SystemFolders.h"
#include "host/SystemLog.h"
#include "host/SystemVersion.h"
#include "settings/Settings.h"
#include "tasks/Window.h"
#include "util/LogFile.h"
#include "util/ZipUnpacker.h"

namespace {

// The argument after the first one equal to option; false when the option is
// missing or last.
bool valueOfOption(const std::vector<std::string>& args, const std::string& option,
                   std::string& value) {
    auto found = std::find(args.begin(), args.end(), option);
    if (found == args.end() || std::next(found) == args.end()) return false;
    value = *std::next(found);
    return true;
}

}  // namespace

std::string getOSXAppFolder() {
    return host::applicationSupportFolder() + "/orvanta";
}

PlatformOSX::PlatformOSX(LogFile& log) : PlatformCommon(log) {}

std::string PlatformOSX::getPlatformName() const {
    return "osx";
}

std::string PlatformOSX::getAppDataFolder() {
    return getOSXAppFolder();
}

std::string PlatformOSX::getApplicationExecutableName(const std::vector<std::string>& args) {
    std::string given;
    if (valueOfOption(args, "--nativeExecutable", given)) {
        host::systemLog("Found executable path: " + given);
        return given;
    }

    std::string raw;
    if (!host::readExecutablePath(raw)) return "This is an invalid path!";
    std::string resolved = raw;  // the unresolved path when resolving fails
    host::resolvePath(raw, resolved);
    host::systemLog("Claimed it found a path: " + raw + " (" + resolved + ") " +
                    std::to_string(host::kExecutablePathBufferSize));
    return resolved;
}

std::string PlatformOSX::getApplicationDir(const std::vector<std::string>& args) {
    std::string given;
    if (valueOfOption(args, "--nativeStartupPath", given)) return given;
    return host::mainBundlePath() + "/Contents";
}

bool PlatformOSX::is64Compatible() {
    return true;
}

void PlatformOSX::showMessageBox(std::string message, Settings& settings) {
    (void)settings;
    host::showMessageBox("Orvanta updater", message, "OK");
}

void PlatformOSX::setRunDir(const std::string& dir) {
    host::changeCurrentDirectory(dir);
}

std::string PlatformOSX::getOSFriendlyName() {
    return "OSX " + host::operatingSystemVersion();
}

bool PlatformOSX::unpackUpdater(const File& archive, Settings& settings, Window& window) {
    window.setProgress(100);
    window.setTitle("Setting up runtime");
    window.setText("");
    window.setIndeterminate(true);

    // Everything below is removed before the new bundle lands; make sure it
    // can land first.
    if (!ZipUnpacker::verifyArchive(archive, mLog)) {
        mLog << "Keeping the installed application: " << archive.getPath()
             << " cannot be read" << std::endl;
        return false;
    }

    // Missing ones fail harmlessly; links are removed, not followed.
    for (const char* name : {"runtime", "game", "launcher.jar", "Updater.app"}) File(name).remove();

    File runtimeHome(getJavaDir(settings.useJdk, settings.is64Bit, "."), settings.javaVersion);
    bool installed = unpackZip(archive.getPath(), settings.applicationDir + "/..");
    markRuntimeExecutable(runtimeHome);

    // The bundle may have brought another runtime version than the one known
    // at start.
    std::string newVersion = getLatestJava(settings.useJdk, settings.is64Bit, "");
    if (!newVersion.empty() && newVersion != settings.javaVersion)
        markRuntimeExecutable(File(getJavaDir(settings.useJdk, settings.is64Bit, "."), newVersion));

    archive.remove();
    File(File(settings.applicationDir), "MacOS/launcher").setExecutableFlag();
    File(File(settings.applicationDir), "Orvanta Updater.app/Contents/MacOS/nativeUpdater")
        .setExecutableFlag();
    return installed;
}

std::string PlatformOSX::getJavaExecutablePath() {
    return host::runtimeLibraryPath();
}

bool PlatformOSX::isWindows() {
    return false;
}

bool PlatformOSX::isOSX() {
    return true;
}

void PlatformOSX::markRuntimeExecutable(const File& runtimeHome) {
    File binDir(runtimeHome, "bin");
    std::vector<File> binaries;
    binDir.findFiles(File::FILES_ONLY, FindFilesPatterns::mAllFiles, false, binaries);
    mLog << "Java bin dir: " << binDir.getPath() << std::endl;
    for (const File& binary : binaries) binary.setExecutableFlag();

    File spawnHelper(runtimeHome, "lib/jspawnhelper");
    if (spawnHelper.exist()) spawnHelper.setExecutableFlag();
}
