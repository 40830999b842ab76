/*
 * Works out a run's folders, hashes, manifest URL and user texts once, in the constructor; the
 * methods afterwards mostly hand out or check the results. The order is essential: folder
 * arguments become full paths while the current directory is still the one the program was started
 * in, then the application directory becomes current, and the start folder, launcher folder,
 * temporary folder and jar follow from one another. An unusable start folder does not stop
 * construction. It is kept as a text in startDirError, which checkValidStartDirectory() shows
 * later.
 */
#include "settings/Settings.h"

#include "host/ProxyChoice.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "host/PathUtilities.h"
#include "host/SystemLog.h"
#include "platform/Platform.h"
#include "settings/ManifestHost.h"

namespace {

std::vector<std::string> toVector(const std::list<std::string>& arguments) {
    return std::vector<std::string>(arguments.begin(), arguments.end());
}

// getenv gives null when the variable is unset, and chooseManifestHost takes that as no override.
// A rejected override is only logged: the URL is then built with the built-in host.
std::string manifestUrlFromEnvironment() {
    std::string complaint;
    std::string host = chooseManifestHost(std::getenv("ORVANTA_MANIFEST_HOST"), complaint);
    if (!complaint.empty()) host::systemLog(complaint);
    return "https://" + host + "/ov/launcher.json";
}

// The path made absolute against the current directory ("~" expanded),
// without touching the file system.
std::string absolutePathOf(const std::string& path) {
    // A path that is absolute after the tilde is expanded comes back as it is, without being
    // standardized. A relative one is joined to the current directory: "games" under "/work" gives
    // "/work/games". When the current directory cannot be resolved, the path stays relative.
    std::string expanded = host::expandTildeInPath(path);
    if (expanded.empty() || expanded[0] == '/') return expanded;
    std::string current;
    if (!host::resolvePath(".", current)) return expanded;
    return host::standardizePath(host::appendPathComponent(current, expanded));
}

// The folder made when missing and given as its full path, links resolved;
// one that cannot be made (a file of that name) keeps its absolute path.
std::string fullFolderPathOf(const std::string& path) {
    std::string full = File(path).createDirectoryAndGetFullPath();
    return full.empty() || full[0] == '/' ? full : absolutePathOf(full);
}

}  // namespace

// commandLineArguments refers to the caller's list, so the full paths written below are also what
// getJavaArguments() later returns. The "." given to tmpDir stands for "not chosen" until the end
// of the folder setup.
Settings::Settings(Platform* platform, std::list<std::string>& arguments)
    : nativeLauncherVersion("272"),
      executable(platform->getApplicationExecutableName(toVector(arguments))),
      nativeUpdater("tools/NativeUpdater.exe"),
      launcherDir("."),
      tmpDir("."),
      startDir("."),
      is64Bit(false),
      useJdk(false),
      launcherJar("."),
      commandLineArguments(arguments) {
    // Both folders are resolved once, against the directory the program was
    // started in, and handed on as full paths: the current directory is
    // the application directory from here on.
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        auto next = std::next(it);
        // An option at the very end has no value to rewrite, so the loop stops there.
        if (next == arguments.end()) break;
        if (*it == "--workDir") {
            *next = fullFolderPathOf(*next);
        } else if (*it == "--tmpDir") {
            // "." keeps the default: the folder of launcher.jar.
            if (*next != ".") *next = absolutePathOf(*next);
            tmpDir = File(*next);
        }
    }

    // Runs after the loop so that the platform sees the full paths, and before setRunDir(), after
    // which a relative path would mean another place.
    applicationDir = platform->getApplicationDir(toVector(arguments));
    platform->setRunDir(applicationDir);

    // On failure this is an empty path with startDirError filled, and the rest of the constructor
    // still runs.
    startDir = File(getStartDirPath(applicationDir, startDirError, arguments, platform));
    launcherDir = File(getLaucherPath(applicationDir, startDir.getPath(), platform));

    // Without a chosen folder the launcher's own is used, so launcherDir has to be set by now. A
    // chosen folder is created when it is missing.
    if (tmpDir.getPath() == ".")
        tmpDir = launcherDir;
    else if (!tmpDir.exist())
        tmpDir.mkDirs();

    launcherJar = File(launcherDir, "launcher.jar");
    applicationHash = executable.getSHA1();
    is64Bit = platform->is64Compatible();
    // Takes is64Bit as an argument, so the line above has to come first.
    javaVersion = platform->getLatestJava(false, is64Bit, "");
    manifestUrl = manifestUrlFromEnvironment();
    mainClass = "net.orvanta.launcher.Main";
    javaLauncherHash = launcherJar.getSHA1();

    msgDownloadFailed = getStringFromGame("Unable to download <game>. Please try again later.");
    msgGameLauncherInstallFailed = getStringFromGame("Unable to update the <game> Game Launcher");
    msgRuntimeInstallFailed = getStringFromGame("Unable to download the <game> Runtime Environment");
    msgGameLauncherUpdateFailed = getStringFromGame("Unable to update the <game> Game Launcher");
    msgRuntimeUpdateFailed = getStringFromGame("Unable to update the <game> Runtime Environment");
    msgNativeLauncherUpdateFailed = getStringFromGame("Unable to update the <game> Native Launcher");
    msgRunningFromDiskImage = getStringFromGame(
        "Unable to start <game>, if you are running from a dmg, please drag to Applications and try "
        "again");
    msgUpdaterStartFailed =
        getStringFromGame("Unable to start the <game> updater. Please reinstall <game>.");
    msgRuntimeStartFailed = getStringFromGame(
        "Unable to start the <game> Runtime Environment. Please reinstall <game>.");
    msgGameLauncherStartFailed =
        getStringFromGame("Unable to start the <game> Game Launcher. Please try again later.");
    // The text names the full path of the credentials file, or just its file name when no path is
    // known.
    const std::string credentials = host::ProxyChoice::credentialsFile();
    msgProxyCredentials = getStringFromGame(
        "The network's proxy asks for a user name and password. Please write them as "
        "user:password in the file \"" +
        (credentials.empty() ? std::string(host::ProxyChoice::kCredentialsFileName) : credentials) +
        "\" (readable only by you), or ask your network's administrator, then start <game> again.");
}

// Returns the folder after the first "--workDir", or the platform's default when the option or its
// value is missing; the default is neither created nor checked here. A path that is a file or
// cannot be created gives "" and sets error.
std::string Settings::getStartDirPath(std::string& appDir, std::string& error,
                                      const std::list<std::string>& arguments,
                                      Platform* platform) {
    auto workDir = std::find(arguments.begin(), arguments.end(), "--workDir");
    std::string path = platform->isOSX() ? platform->getAppDataFolder() : appDir;
    if (workDir == arguments.end() || std::next(workDir) == arguments.end()) return path;

    path = *std::next(workDir);
    File directory(path);
    if (directory.isFile() || !directory.mkDirs()) {
        error = "Cannot start Orvanta in \"" + path + "\": the specified path is not a valid directory.";
        return "";
    }
    return path;
}

// On macOS the launcher lives in the start folder; elsewhere start is ignored and "game" below the
// application directory is used.
std::string Settings::getLaucherPath(std::string& appDir, std::string start, Platform* platform) {
    if (platform->isOSX()) return start;
    return appDir + "/game";
}

std::string Settings::getStringFromGame(const std::string& text) {
    return replaceString(text, "<game>", "Orvanta");
}

std::string Settings::replaceString(std::string text, std::string from, std::string to) {
    // An empty pattern would match everywhere; it replaces nothing.
    if (from.empty()) return text;
    std::string::size_type position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        // Continues behind the inserted text. Replacing "a" with "aa" would otherwise find its own
        // result again and never end.
        position += to.size();
    }
    return text;
}

std::list<std::string> Settings::getJavaArguments() const {
    // Skips the program path and whatever else comes before the first option: "prog", "x",
    // "--workDir", "/w" gives "--workDir", "/w". Without an option the result is empty.
    auto first = std::find_if(commandLineArguments.begin(), commandLineArguments.end(),
                              [](const std::string& argument) { return argument.find("--") == 0; });
    return std::list<std::string>(first, commandLineArguments.end());
}

// Call this before relying on startDir, which is an empty path after a failure.
bool Settings::checkValidStartDirectory(Platform* platform) {
    if (startDirError.empty()) return true;
    platform->showMessageBox(startDirError, *this);
    return false;
}

// This is the caller's own list, not a copy, so changes made through it are seen on both sides.
std::list<std::string>& Settings::getCommandLineArguments() {
    return commandLineArguments;
}
