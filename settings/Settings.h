#pragma once

#include <list>
#include <string>

#include "util/File.h"

class Platform;

// The command-line options, directory layout, installed state and user
// texts of one entry, built once right after the platform and shared by
// reference. The constructor makes applicationDir the current directory and
// rewrites the elements after "--workDir" and "--tmpDir" in the caller's
// list as full paths (resolved against the directory the program was
// started in); the list must outlive this object. It always completes; a bad start directory shows only
// in startDirError.
class Settings {
public:
    Settings(Platform* platform, std::list<std::string>& arguments);

    std::string getStartDirPath(std::string& applicationDir, std::string& error,
                                const std::list<std::string>& arguments, Platform* platform);
    std::string getLaucherPath(std::string& applicationDir, std::string startDir,
                               Platform* platform);
    std::string getStringFromGame(const std::string& text);
    std::string replaceString(std::string text, std::string from, std::string to);
    // Every argument from the first that begins with "--" on.
    std::list<std::string> getJavaArguments() const;
    // True when the start directory is usable; otherwise shows startDirError.
    bool checkValidStartDirectory(Platform* platform);
    std::list<std::string>& getCommandLineArguments();

    std::string nativeLauncherVersion;
    std::string applicationDir;
    File executable;
    std::string applicationHash;
    std::string javaVersion;
    File nativeUpdater;
    std::string javaLauncherHash;
    std::string manifestUrl;
    std::string mainClass;
    File launcherDir;
    File tmpDir;
    File startDir;
    bool is64Bit;
    bool useJdk;
    std::string msgDownloadFailed;
    std::string msgGameLauncherInstallFailed;
    std::string msgRuntimeInstallFailed;
    std::string msgNativeLauncherUpdateFailed;
    std::string msgGameLauncherUpdateFailed;
    std::string msgRuntimeUpdateFailed;
    std::string msgRunningFromDiskImage;
    // The launcher's own start failures: the updater application, the
    // runtime's library or virtual machine, the Java launcher's main.
    std::string msgUpdaterStartFailed;
    std::string msgRuntimeStartFailed;
    std::string msgGameLauncherStartFailed;
    // A proxy asked for a user name and password, or refused the ones
    // given: where they go (host::ProxyChoice's credentials file).
    std::string msgProxyCredentials;
    std::string startDirError;
    File launcherJar;
    // Set by the updater's tasks when the update was not made (a failure
    // shown, or no manifest): the launcher it starts runs the installed
    // files without handing over.
    bool updateFailed = false;

private:
    std::list<std::string>& commandLineArguments;
};
