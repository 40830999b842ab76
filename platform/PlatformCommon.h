#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Installation.h"
#include "platform/Platform.h"

class LogFile;

// The half of the platform that is the same on every operating system: the
// runtime tree below "runtime" (one kind folder such as "jre-x64", in it one
// folder per version), its clean-ups, the proxy log lines, unpacking, and
// the progress window's lifetime. Relative paths resolve against the current
// directory, which Settings makes the application directory. Removals never
// follow symbolic links. The log must outlive the platform.
class PlatformCommon : public Platform, public std::enable_shared_from_this<Platform> {
public:
    explicit PlatformCommon(LogFile& log);

    // base + "/runtime/" + "jdk-"/"jre-" + "x64"/"x32"; nothing is looked up.
    File getJavaDir(bool jdk, bool x64, const std::string& base) override;
    // The name of the first version folder the file system lists in the
    // kind folder below the current directory; "" when there is none. base
    // is not consulted.
    std::string getLatestJava(bool jdk, bool x64, const std::string& base) override;
    // Removes, from the JRE kind folder only, the folders whose path ends in
    // "_tmp" and the files whose name contains "tmp"; a kind folder that is
    // a link is left alone.
    void clearTmpFiles(Settings& settings) override;
    // Removes every version folder of the selected kind but keep.
    void clearOldJREs(const std::string& keep, Settings& settings) override;
    // One line per proxy setting in use; the values are not logged.
    void printProxyInformation() override;
    bool unpackLZMA(const std::string& source, const std::string& destination, std::string& sha1) override;
    bool unpackZip(const std::string& source, const std::string& destination) override;
    // Drops the platform's reference to the window; a second call does nothing.
    void closeWindow() override;
    // Does nothing here and answers NothingChanged.
    UnpackUpdaterResult unpackUpdater(const File& archive, Settings& settings, Window& window,
                                      const std::string& expectedAppHash = "") override;

    // How the application hosting the updater hands its window to the platform.
    void setWindow(std::shared_ptr<Window> window);
    Installation& installation() override { return mInstallation; }

protected:
    // The version folders directly inside the kind folder, in listing order.
    std::vector<File> listJavaVersions(bool jdk, bool x64);
    // The last "/"-separated piece of the path.
    static std::string lastPathComponent(const std::string& path);

    std::shared_ptr<Window> mWindow;
    LogFile& mLog;
    Installation mInstallation;
};
