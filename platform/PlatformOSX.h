#pragma once

#include <string>
#include <vector>

#include "platform/PlatformCommon.h"

// The user's application-data folder followed by "/orvanta". Creates
// nothing; callable before any platform object exists.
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
    bool is64Compatible() override;
    void showMessageBox(std::string message, Settings& settings) override;
    // A refused change is ignored.
    void setRunDir(const std::string& dir) override;
    std::string getOSFriendlyName() override;
    // Replaces the bundle around the application directory (the current
    // directory) with the archive's content and marks its executables. The
    // archive is read through first: when it cannot be, nothing is removed
    // or changed and the answer is false. Otherwise the answer is the
    // extraction's own result.
    bool unpackUpdater(const File& archive, Settings& settings, Window& window) override;
    std::string getJavaExecutablePath() override;
    bool isWindows() override;
    bool isOSX() override;

private:
    // Marks the regular files of home/bin and home/lib/jspawnhelper
    // executable, logging the bin folder.
    void markRuntimeExecutable(const File& runtimeHome);
};
