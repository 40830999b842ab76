#pragma once

#include <string>
#include <vector>

#include "platform/PlatformCommon.h"

// The user's application-data folder followed by "/orvanta"; "" when no
// home folder is known. Creates nothing; callable before any platform
// object exists.
std::string getOSXAppFolder();

// The macOS platform: folders, the running executable and its bundle, the
// message box, the current directory, and the installation of a downloaded
// copy of the application bundle over the running one.
class PlatformOSX : public PlatformCommon {
public:
    explicit PlatformOSX(LogFile& log);

    std::string getPlatformName() const override;
    std::string getAppDataFolder() override;
    // The value after "--nativeExecutable" (unchecked), else the running
    // executable's path with symbolic links resolved; "This is an invalid
    // path!" when the system cannot tell.
    std::string getApplicationExecutableName(const std::vector<std::string>& args) override;
    // The value after "--nativeStartupPath" (unchecked), else the bundle's
    // path followed by "/Contents".
    std::string getApplicationDir(const std::vector<std::string>& args) override;
    // The same, callable before any platform object exists.
    static std::string applicationDirOf(const std::vector<std::string>& args);
    bool is64Compatible() override;
    void showMessageBox(std::string message, Settings& settings) override;
    // A refused change is ignored.
    void setRunDir(const std::string& dir) override;
    std::string getOSFriendlyName() override;
    // Installs a downloaded zip of the whole bundle (entries below
    // "Contents/") in place of the bundle around the application directory,
    // staged: the archive is extracted into a folder beside "Contents",
    // checked there (it holds "Contents/MacOS/launcher" with the expected
    // SHA-1; a runtime it brings has its "bin"), its executables marked, and
    // then swapped in with one atomic rename, which also replaces running
    // programs safely (where the file system cannot swap, two renames under
    // the journal). The pieces of the new "Contents" replace the
    // installed ones whole. Installed pieces the archive does not bring are
    // carried over into the new bundle, except "game", "launcher.jar" and
    // "Updater.app", which the update drops; so an archive without a
    // runtime keeps the installed one. A journal beside "Contents" lets the
    // next start finish or undo an update that a crash interrupted.
    // Nothing is changed when the application directory is not a bundle's
    // "Contents" or not the current directory, or the archive is not a
    // readable bundle. On success the archive is removed and the new
    // "Contents" becomes the current directory. Installation::installBundle
    // does the work.
    UnpackUpdaterResult unpackUpdater(const File& archive, Settings& settings, Window& window,
                                      const std::string& expectedAppHash = "") override;
    std::string getJavaExecutablePath() override;
    bool isWindows() override;
    bool isOSX() override;
};
