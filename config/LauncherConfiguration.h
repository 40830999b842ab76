#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/BundleTree.h"
#include "config/ManifestFetchLimits.h"

class HTTPAbortHandle;
class LogFile;
class Platform;
class Settings;

// The manifest's values and the update decisions taken from them and from
// what Settings found installed. The constructor fetches the manifest and
// blocks until the fetch has ended, within the given limits (the
// updater's by default); mLoaded tells whether it was read, and a failed
// fetch logs its URL and why in one line (ManifestFetch says how it is
// fetched and checked). An abort handle, when given, lets another thread
// end the fetch and its waits; onBusyWait, when given, hears the seconds
// left of each wait for a busy server. Each decision logs its reasons every time
// it is asked; while a phased rollout (PhasedRollout) holds this
// installation back, none asks for an update. Not copied; the platform, settings, log and abort handle
// must outlive it. One thread.
class LauncherConfiguration {
public:
    LauncherConfiguration(Platform* platform, Settings& settings, LogFile& log);
    LauncherConfiguration(Platform* platform, Settings& settings, LogFile& log,
                          const ManifestFetchLimits& limits, HTTPAbortHandle* abort = nullptr,
                          std::function<void(unsigned int seconds)> onBusyWait = {});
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
    // What a signed manifest adds for each download (empty when it does
    // not say): its exact size and its SHA-256 (64 lower-case hex digits).
    std::optional<unsigned long long> mLauncherArchiveSize;
    std::string mLauncherArchiveSha256;
    std::optional<unsigned long long> mDownloadSize;
    std::string mDownloadSha256;
    // SHA-256 of launcher.jar itself, where the manifest gives it.
    std::string mLauncherSha256;

    // A patch that turns the launcher.jar with SHA-1 from into the new one
    // ("java"/"patches"). Only entries with every field well-formed are
    // kept: a broken entry costs its patch, never the manifest.
    struct LauncherPatch {
        std::string from;    // SHA-1 of the jar it applies to
        std::string method;  // "zstd-jar-form" or "ovdiff-jar-form"
        std::string url;
        unsigned long long size = 0;
        std::string sha1;    // of the patch file
        std::string sha256;
        std::vector<std::string> mirrors;  // other copies, tried in order after url (DownloadMirrors)
    };
    std::vector<LauncherPatch> mLauncherPatches;
    // The smallest patch for the installed jar with this SHA-1 in a method
    // this build applies; nullptr when there is none.
    const LauncherPatch* patchFrom(const std::string& installedSha1) const;
    // Other copies of the two downloads (DownloadMirrors), tried in order.
    std::vector<std::string> mLauncherArchiveMirrors;
    std::vector<std::string> mDownloadMirrors;
    // The bundle as a tree of files, when the manifest lists one; one that
    // is unusable was logged, and the whole zip serves.
    BundleTree mBundleTree;

private:
    // Whether a phased rollout has not come to this installation yet; logs
    // when its turn comes, once.
    bool heldBack();

    LogFile& mLog;
    Settings& mSettings;
    Platform* mPlatform;
    std::optional<long long> mHeldBackUntil;  // the turn, while the rollout holds this one back
    unsigned long long mRolloutVersion = 0;
    bool mRolloutLogged = false;
};
