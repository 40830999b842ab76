#pragma once

#include <string>

class LogFile;
class Platform;
class Settings;

// The manifest's values and the update decisions taken from them and from
// what Settings found installed. The constructor fetches the manifest and
// blocks until the fetch has ended; mLoaded tells whether it was read.
// Each decision logs its reasons every time it is asked. Not copied; the
// platform, settings and log must outlive it. One thread.
class LauncherConfiguration {
public:
    LauncherConfiguration(Platform* platform, Settings& settings, LogFile& log);
    LauncherConfiguration(const LauncherConfiguration&) = delete;
    LauncherConfiguration& operator=(const LauncherConfiguration&) = delete;

    bool shouldUpdateNativeLauncher();
    bool shouldUpdateJavaRuntime();
    bool shouldUpdateJavaLauncher();
    // Whether an installed launcher archive and runtime can run without a
    // manifest; looks at Settings only.
    bool canRunWithoutConfig();
    // The three decisions in order, up to the first that asks for an update.
    // Meant for a loaded configuration.
    bool needsUpdate();

    bool mLoaded;
    // Filled by JsonParser; empty unless the manifest gave them.
    std::string mAppHash;
    std::string mAppLink;
    std::string mDownloadHash;
    std::string mRuntimeVersion;
    std::string mRuntimeUrl;
    std::string mRuntimeHash;
    std::string mLauncherArchiveUrl;
    std::string mLauncherArchiveHash;
    std::string mLauncherHash;

private:
    LogFile& mLog;
    Settings& mSettings;
    Platform* mPlatform;
};
