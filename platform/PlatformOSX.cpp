#include "platform/PlatformOSX.h"

#include <algorithm>
#include <iterator>

#include "host/CurrentDirectory.h"
#include "host/DurableFiles.h"
#include "host/FaultInjection.h"
#include "host/FileLock.h"
#include "host/FileManager.h"
#include "host/MessageBox.h"
#include "host/PathUtilities.h"
#include "host/RunningExecutable.h"
#include "host/RuntimeLayout.h"
#include "host/SystemFolders.h"
#include "host/SystemLog.h"
#include "host/SystemVersion.h"
#include "platform/InstallJournal.h"
#include "platform/InstallRecovery.h"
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

UnpackUpdaterResult PlatformOSX::unpackUpdater(const File& archive, Settings& settings,
                                               Window& window, const std::string& expectedAppHash) {
    window.setProgress(100);
    window.setTitle("Setting up runtime");
    window.setText("");
    window.setIndeterminate(true);

    const auto keep = [this](const std::string& reason) {
        mLog << "Keeping the installed application: " << reason << std::endl;
        return UnpackUpdaterResult::NothingChanged;
    };

    std::string appDir;
    if (!host::resolvePath(settings.applicationDir, appDir) || !host::isDirectory(appDir))
        return keep("the application directory " + settings.applicationDir + " does not exist");
    const std::string bundle = InstallJournal::bundleOfApplicationDir(appDir);
    if (bundle.empty()) return keep(appDir + " is not the Contents folder of a bundle");
    host::FileIdentity current, application;
    if (!host::identityOf(".", current) || !host::identityOf(appDir, application) ||
        !(current == application))
        return keep("the current directory is not " + appDir);

    // Whatever an earlier run left half done is settled before this one.
    InstallRecovery(mLog).recover(appDir);
    host::FileLock lock(InstallJournal::bundleLockPath(bundle));
    if (!lock.held()) return keep("another update of " + bundle + " is running");

    if (!ZipUnpacker::verifyArchive(archive, mLog))
        return keep(archive.getPath() + " cannot be read");

    const std::string staging = InstallJournal::bundleStagingPath(bundle);
    const std::string newContents = staging + "/Contents";
    host::faultPoint("extract the bundle into the staging folder");
    host::removeItem(staging);
    bool unpacked = unpackZip(archive.getPath(), staging);
    std::string problem = unpacked ? problemOfStagedBundle(newContents, settings, expectedAppHash)
                                   : archive.getPath() + " could not be extracted whole";
    if (!problem.empty()) {
        host::removeItem(staging);
        return keep(problem);
    }

    host::faultPoint("mark the staged executables");
    File stagedContents(newContents);
    std::vector<File> versions;
    getJavaDir(settings.useJdk, settings.is64Bit, newContents)
        .findFiles(File::DIRECTORIES_ONLY, FindFilesPatterns::mAllFiles, false, versions);
    for (const File& version : versions) markRuntimeExecutable(version);
    File(stagedContents, "MacOS/launcher").setExecutableFlag();
    File updaterExecutable(stagedContents, "Orvanta Updater.app/Contents/MacOS/nativeUpdater");
    if (updaterExecutable.exist()) updaterExecutable.setExecutableFlag();

    host::faultPoint("flush the staged bundle");
    host::syncFileSystem(newContents);

    // Installed pieces the archive does not bring move into the new bundle
    // once it is in place; the update drops these.
    InstallJournal::Entries journal{{"piece", "application"}};
    host::FileIdentity staged;
    host::identityOf(newContents, staged);
    journal.emplace_back("device", std::to_string(staged.device));
    journal.emplace_back("inode", std::to_string(staged.inode));
    std::vector<std::string> installedNames, stagedNames;
    host::contentsOfDirectory(appDir, installedNames);
    host::contentsOfDirectory(newContents, stagedNames);
    for (const std::string& name : installedNames) {
        if (name == "game" || name == "launcher.jar" || name == "Updater.app") continue;
        if (std::find(stagedNames.begin(), stagedNames.end(), name) != stagedNames.end()) continue;
        journal.emplace_back("carry", name);
    }

    const InstallJournal record = InstallJournal::forBundle(bundle);
    host::faultPoint("write the update journal");
    if (!record.write(journal)) {
        host::removeItem(staging);
        return keep("the update journal " + record.path() + " cannot be written");
    }
    host::faultPoint("swap in the new bundle");
    if (!host::exchangePaths(newContents, appDir)) {
        record.remove();
        host::removeItem(staging);
        return keep("the new bundle cannot be swapped in at " + appDir);
    }
    host::syncDirectory(bundle);
    host::syncDirectory(staging);
    // The current directory followed the old folder into the staging place.
    setRunDir(appDir);

    bool complete = InstallRecovery::completeBundleUpdate(bundle, journal);
    archive.remove();
    if (!complete) {
        mLog << "Installed the new application bundle in " << bundle
             << ", but not every piece could be carried over; the next start finishes it"
             << std::endl;
        return UnpackUpdaterResult::FailedHalfWay;
    }
    mLog << "Installed the new application bundle in " << bundle << std::endl;
    return UnpackUpdaterResult::Installed;
}

std::string PlatformOSX::problemOfStagedBundle(const std::string& contents, Settings& settings,
                                               const std::string& expectedAppHash) {
    File launcher(File(contents), "MacOS/launcher");
    if (!launcher.isFile()) return "the archive holds no Contents/MacOS/launcher";
    if (!expectedAppHash.empty()) {
        std::string hash = launcher.getSHA1();
        if (hash != expectedAppHash)
            return "the new launcher's SHA-1 " + hash + " is not the expected " + expectedAppHash;
    }
    if (!host::fileExists(contents + "/runtime")) return "";
    File kindDir = getJavaDir(settings.useJdk, settings.is64Bit, contents);
    std::vector<File> versions;
    kindDir.findFiles(File::DIRECTORIES_ONLY, FindFilesPatterns::mAllFiles, false, versions);
    if (versions.empty()) return "the archive's runtime has no version in " + kindDir.getPath();
    for (const File& version : versions)
        if (!File(version, "bin").isDirectory())
            return "the archive's runtime " + version.getPath() + " has no bin folder";
    return "";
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
