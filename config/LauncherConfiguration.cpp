#include "config/LauncherConfiguration.h"

#include <chrono>
#include <memory>
#include <ostream>

#include "config/DownloadMirrors.h"
#include "config/JsonParser.h"
#include "config/ManifestFetch.h"
#include "config/ManifestKeys.h"
#include "config/ManifestTrust.h"
#include "config/PhasedRollout.h"
#include "config/RolloutCohort.h"
#include "delta/PatchFormat.h"
#include "host/PathUtilities.h"
#include "host/TrustStore.h"
#include "http/HTTPAbortHandle.h"
#include "platform/Platform.h"
#include "settings/ManifestHost.h"
#include "settings/Settings.h"
#include "util/LogFile.h"

LauncherConfiguration::LauncherConfiguration(Platform* platform, Settings& settings, LogFile& log)
    // Without a runtime there is nothing to fall back on, so try harder.
    : LauncherConfiguration(platform, settings, log,
                            ManifestFetchLimits::updater(!settings.javaVersion.empty())) {}

LauncherConfiguration::LauncherConfiguration(Platform* platform, Settings& settings, LogFile& log,
                                             const ManifestFetchLimits& limits, HTTPAbortHandle* abort,
                                             std::function<void(unsigned int)> onBusyWait)
    : mLoaded(false), mLog(log), mSettings(settings), mPlatform(platform) {
    mLog << "LauncherConfiguration from: " << mSettings.manifestUrl << std::endl;

    // A documentation name is no server: asking for it would only send a
    // name query off the machine.
    if (!isConfiguredManifestUrl(mSettings.manifestUrl)) {
        mLog << "No manifest host is configured" << std::endl;
        return;
    }

    std::string ignoredTrust = host::ignoredExtraTrustFile();
    if (!ignoredTrust.empty()) mLog << ignoredTrust << std::endl;

    ManifestFetch::Options fetching;
    fetching.url = mSettings.manifestUrl;
    fetching.limits = limits;
    fetching.stateFolder = mPlatform->getAppDataFolder();
    fetching.keys = ManifestKeys::builtIn();
    fetching.abort = abort;
    fetching.onBusyWait = onBusyWait;
    if (fetching.keys.empty()) mLog << ManifestTrust::kUncheckedLine << std::endl;
    ManifestFetch::Result fetched = ManifestFetch::fetch(fetching, mLog);
    if (!fetched.fetched) {
        mLog << "Failed to download config file" << std::endl;
        return;
    }
    // A manifest that fails a check is treated as not fetched.
    if (fetched.manifest.empty()) return;
    const std::string& body = fetched.manifest;
    std::string problem;
    mLoaded = JsonParser::parseLauncherConfiguration(body, *this, mSettings, *mPlatform, problem);
    if (!mLoaded) {
        mLog << problem << std::endl;
        return;
    }
    DownloadMirrors::Lists mirrors = DownloadMirrors::of(body, mPlatform->getPlatformName());
    mLauncherArchiveMirrors = mirrors.launcherArchive;
    mDownloadMirrors = mirrors.bundle;
    for (std::string refused : mirrors.refused) {
        refused = refused.substr(0, 200);
        for (char& c : refused)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        mLog << "Download mirror left out, not https: " << refused << std::endl;
    }
    mBundleTree = BundleTree::of(body, mPlatform->getPlatformName());
    if (!mBundleTree.usable() && !mBundleTree.problem().empty())
        mLog << "The bundle's file list is not used (" << mBundleTree.problem() << "); the whole bundle zip serves"
             << std::endl;
    std::optional<PhasedRollout::Phasing> phasing = PhasedRollout::of(body);
    if (!phasing) return;
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::optional<long long> turn = PhasedRollout::heldBackUntil(
        phasing, RolloutCohort(mPlatform->getAppDataFolder()).cohort(), now, canRunWithoutConfig());
    if (turn) {
        mHeldBackUntil = *turn;
        mRolloutVersion = phasing->version;
    }
}

// The answer is settled in the constructor: an object that outlives the turn still says yes, and
// only a new configuration looks at the clock again.
bool LauncherConfiguration::heldBack() {
    if (!mHeldBackUntil) return false;
    if (!mRolloutLogged)
        mLog << "Release " << mRolloutVersion << " is rolling out: this installation's turn comes at "
             << ManifestTrust::formatUtcTime(*mHeldBackUntil) << std::endl;
    mRolloutLogged = true;
    return true;
}

bool LauncherConfiguration::shouldUpdateNativeLauncher() {
    if (heldBack()) return false;
    // Here the runtime only comes inside the bundle: without one installed
    // (removed by "--clean", say) the bundle is reinstalled to bring it.
    if (mPlatform->isOSX() && mSettings.javaVersion.empty() && !mAppLink.empty()) {
        mLog << "No runtime is installed: the bundle brings it" << std::endl;
        return true;
    }
    // A release may change only the runtime: the bundle is outdated too
    // when the version it brings is not the one installed.
    if (mPlatform->isOSX() && !mRuntimeVersion.empty() && !mAppLink.empty() &&
        mRuntimeVersion != mSettings.javaVersion) {
        mLog << "The manifest names runtime \"" << mRuntimeVersion << "\" where \"" << mSettings.javaVersion
             << "\" is installed: the bundle brings it" << std::endl;
        return true;
    }
    // A release may also change the runtime's files in its folder: the
    // installed files must be those the manifest lists, by their sizes.
    if (mPlatform->isOSX() && mBundleTree.usable() && !mAppLink.empty()) {
        const std::string& contents = mSettings.applicationDir;
        const bool inBundle = host::lastComponentOf(contents) == "Contents";
        const std::string difference = inBundle ? mBundleTree.firstDifference(host::folderOf(contents)) : "";
        if (!difference.empty()) {
            mLog << "The installed bundle is not the one the manifest lists (" << difference << ")" << std::endl;
            return true;
        }
    }
    if (mSettings.applicationHash == mAppHash) {
        mLog << "Native launcher is current" << std::endl;
        return false;
    }
    mLog << "Native update needed" << std::endl;
    return true;
}

// An empty version in the manifest asks for nothing. Any other difference is an update, even to a
// lower version: installed "17" with "18" in the manifest and the reverse both answer yes.
bool LauncherConfiguration::shouldUpdateJavaRuntime() {
    if (heldBack()) return false;
    // On macOS the runtime comes with the bundle.
    if (mPlatform->isOSX()) return false;
    if (mRuntimeVersion.empty() || mRuntimeVersion == mSettings.javaVersion) return false;
    mLog << "We need to update the java runtime!" << std::endl;
    // These two end with the line feed in the text; the flush keeps them on
    // disk at once like every other line.
    mLog << "Java version: \"" << mRuntimeVersion << "\"\n" << std::flush;
    mLog << "Current Java version: \"" << mSettings.javaVersion << "\"\n" << std::flush;
    return true;
}

bool LauncherConfiguration::shouldUpdateJavaLauncher() {
    if (heldBack()) return false;
    // A manifest without a launcher hash leaves the installed jar alone; without an installed jar
    // the empty hash differs from any given one, which brings the jar.
    if (!mLauncherHash.empty() && mLauncherHash != mSettings.javaLauncherHash) {
        mLog << "We need to update the java launcher!" << std::endl;
        return true;
    }
    mLog << "Java launcher is current: " << mLauncherHash << "(" << mSettings.javaLauncherHash
         << ")" << std::endl;
    return false;
}

bool LauncherConfiguration::canRunWithoutConfig() {
    return !mSettings.javaLauncherHash.empty() && !mSettings.javaVersion.empty();
}

bool LauncherConfiguration::needsUpdate() {
    // The || stops at the first yes, so the later decisions are neither asked nor logged.
    return shouldUpdateNativeLauncher() || shouldUpdateJavaRuntime() || shouldUpdateJavaLauncher();
}

const LauncherConfiguration::LauncherPatch* LauncherConfiguration::patchFrom(const std::string& installedSha1) const {
    if (installedSha1.empty()) return nullptr;
    // The smallest of those from this jar by a method this build knows.
    const LauncherPatch* best = nullptr;
    for (const LauncherPatch& patch : mLauncherPatches)
        if (patch.from == installedSha1 && PatchHeader::methodNamed(patch.method) != 0 &&
            (best == nullptr || patch.size < best->size))
            best = &patch;
    return best;
}
