/*
 * Answers the platform questions for macOS mostly by passing them to the host functions, with
 * fixed answers where nothing has to be looked up. Two command-line options take precedence over
 * what the host reports: one names the executable, the other the application directory. An update
 * first puts the window into its runtime-setup state and then hands the work to the inherited
 * mInstallation, whose result goes back to the caller unchanged.
 */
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

namespace {

// The argument after the first one equal to option; false when the option is
// missing or last.
bool valueOfOption(const std::vector<std::string>& args, const std::string& option,
                   std::string& value) {
    // The first occurrence wins, and whatever follows it is taken as the value, even another
    // option. {"a", "--nativeStartupPath", "rel", "--nativeStartupPath", "b"} gives "rel". On
    // false, value keeps what the caller put there.
    auto found = std::find(args.begin(), args.end(), option);
    if (found == args.end() || std::next(found) == args.end()) return false;
    value = *std::next(found);
    return true;
}

}  // namespace

std::string getOSXAppFolder() {
    const std::string base = host::applicationSupportFolder();
    // Without a home there is no such folder; "/orvanta" would be a guess.
    return base.empty() ? "" : base + "/orvanta";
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
    // The number at the end is the size of the path buffer, not the length of the path found.
    host::systemLog("Claimed it found a path: " + raw + " (" + resolved + ") " +
                    std::to_string(host::kExecutablePathBufferSize));
    return resolved;
}

std::string PlatformOSX::getApplicationDir(const std::vector<std::string>& args) {
    return applicationDirOf(args);
}

std::string PlatformOSX::applicationDirOf(const std::vector<std::string>& args) {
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
    // The outcome is dropped here, so a caller that depends on the change has to compare the
    // current directory itself.
    host::changeCurrentDirectory(dir);
}

std::string PlatformOSX::getOSFriendlyName() {
    return "OSX " + host::operatingSystemVersion();
}

UnpackUpdaterResult PlatformOSX::unpackUpdater(const File& archive, Settings& settings,
                                               Window& window, const std::string& expectedAppHash) {
    // The window is set up before the archive is looked at, so these four calls happen even when
    // the update is then refused.
    window.setProgress(100);
    window.setTitle("Setting up runtime");
    window.setText("");
    window.setIndeterminate(true);
    // The application directory comes from settings, not from applicationDirOf, so the update
    // works on the folder that Settings holds.
    return mInstallation.installBundle(*this, archive, settings.applicationDir, settings.useJdk,
                                       settings.is64Bit, expectedAppHash);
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
