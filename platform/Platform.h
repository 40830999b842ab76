#pragma once

#include <string>
#include <vector>

#include "util/File.h"

class Installation;
class Settings;
class Window;

// What the installation of a downloaded application bundle did.
enum class UnpackUpdaterResult {
    NothingChanged,  // the installed bundle is the old one, untouched
    Installed,       // the new bundle is installed, whole
    FailedHalfWay,   // the new bundle is in place but not finished; the next start completes it
};

// The one door from the system to the operating system. Strings are UTF-8;
// paths are strings unless the type says File. Called from the thread of
// the entry function only; no operation reports failure unless its result
// says so. Deleted through this interface.
class Platform {
public:
    virtual ~Platform() = default;

    virtual std::string getPlatformName() const = 0;
    virtual std::string getAppDataFolder() = 0;
    virtual std::string getApplicationExecutableName(const std::vector<std::string>& args) = 0;
    virtual std::string getApplicationDir(const std::vector<std::string>& args) = 0;
    virtual bool is64Compatible() = 0;
    virtual File getJavaDir(bool jdk, bool x64, const std::string& base) = 0;
    virtual std::string getLatestJava(bool jdk, bool x64, const std::string& base) = 0;
    // Modal: returns when the user has dismissed the message.
    virtual void showMessageBox(std::string message, Settings& settings) = 0;
    virtual void clearTmpFiles(Settings& settings) = 0;
    virtual void setRunDir(const std::string& dir) = 0;
    virtual void clearOldJREs(const std::string& keep, Settings& settings) = 0;
    virtual std::string getOSFriendlyName() = 0;
    virtual void printProxyInformation() = 0;
    // Both return true when the unpacker logged "Unpack successful";
    // unpackLZMA then gives the SHA-1 of the bytes it wrote.
    virtual bool unpackLZMA(const std::string& source, const std::string& destination, std::string& sha1) = 0;
    virtual bool unpackZip(const std::string& source, const std::string& destination) = 0;
    virtual void closeWindow() = 0;
    // Installs a downloaded copy of the application bundle. When
    // expectedAppHash is not empty, the new bundle's executable must have
    // that SHA-1.
    virtual UnpackUpdaterResult unpackUpdater(const File& archive, Settings& settings, Window& window,
                                              const std::string& expectedAppHash = "") = 0;
    // The runtime library that holds JNI_CreateJavaVM, relative to a runtime
    // version folder.
    virtual std::string getJavaExecutablePath() = 0;
    virtual bool isWindows() = 0;
    virtual bool isOSX() = 0;
    // What changes the installation: the process's one Installation
    // (recovery, locks, the launcher archive's and the runtime's steps).
    virtual Installation& installation() = 0;
};
