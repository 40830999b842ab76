#include "config/LauncherConfiguration.h"

#include <chrono>
#include <memory>
#include <ostream>

#include "config/BackgroundFetch.h"
#include "config/JsonParser.h"
#include "config/ManifestKeys.h"
#include "config/ManifestTrust.h"
#include "host/Ed25519Verifier.h"
#include "host/TrustStore.h"
#include "http/HTTPAbortHandle.h"
#include "http/HTTPRequest.h"
#include "platform/Platform.h"
#include "settings/ManifestHost.h"
#include "settings/Settings.h"
#include "util/LogFile.h"

namespace {

// Why a fetch brought no manifest, in words.
std::string failureText(const HTTPResponse& response) {
    if (response.getStatus() == HTTPResponse::Idle) return "aborted";
    if (response.getStatus() == HTTPResponse::Finished && response.getResponseCode() < 400)
        return response.describe() + " with an empty body";
    return response.describe();
}

}  // namespace

LauncherConfiguration::LauncherConfiguration(Platform* platform, Settings& settings, LogFile& log)
    // Without a runtime there is nothing to fall back on, so try harder.
    : LauncherConfiguration(platform, settings, log,
                            ManifestFetchLimits::updater(!settings.javaVersion.empty())) {}

LauncherConfiguration::LauncherConfiguration(Platform* platform, Settings& settings, LogFile& log,
                                             const ManifestFetchLimits& limits, HTTPAbortHandle* abort)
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

    // With signing keys built in, the signature is fetched beside the
    // manifest, at the same time and within the same limits, so that it
    // costs the start no round trip.
    ManifestTrust trust(ManifestKeys::builtIn(), mPlatform->getAppDataFolder());
    std::unique_ptr<BackgroundFetch> signature;
    if (trust.checksSignatures())
        // Its thread loads the crypto library once the signature is in,
        // while this one may still wait for the manifest.
        signature = std::make_unique<BackgroundFetch>(ManifestTrust::signatureUrl(mSettings.manifestUrl),
                                                      limits, [] { host::Ed25519Verifier::prepare(); });
    else
        mLog << ManifestTrust::kUncheckedLine << std::endl;

    std::string body;
    {
        HTTPRequest request(std::string(mSettings.manifestUrl));
        request.setNumberOfDownloadTries(limits.tries);
        request.setConnectTimeOut(limits.connectMs);
        request.setTryTimeOut(limits.tryMs);
        if (abort == nullptr || abort->attach(request)) {
            request.send();
            if (abort != nullptr) abort->detach();
        }
        const HTTPResponse& response = request.getResponse();
        // Only a finished answer below 400 is the manifest; an error page
        // (even valid JSON) is not, so the installed files may still run.
        if (response.getStatus() == HTTPResponse::Finished && response.getResponseCode() < 400)
            body = response.getBody();
        if (body.empty())
            mLog << "Manifest fetch failed: " << mSettings.manifestUrl << ": " << failureText(response)
                 << std::endl;
    }
    if (body.empty()) {
        // The signature's fetch, if still running, is aborted as it ends.
        mLog << "Failed to download config file" << std::endl;
        return;
    }
    if (signature) {
        std::string signatureText;
        std::string signatureError;
        signature->wait(signatureText, signatureError);
        // A manifest that fails a check is treated as not fetched.
        ManifestTrust::Verdict verdict =
            trust.judge(body, signatureText, signatureError, std::chrono::system_clock::now());
        mLog << verdict.line << std::endl;
        if (!verdict.accepted) return;
        if (!trust.remember(verdict))
            mLog << "Could not record release " << verdict.version << " as accepted" << std::endl;
    }
    std::string problem;
    mLoaded = JsonParser::parseLauncherConfiguration(body, *this, mSettings, *mPlatform, problem);
    if (!mLoaded) mLog << problem << std::endl;
}

bool LauncherConfiguration::shouldUpdateNativeLauncher() {
    // Here the runtime only comes inside the bundle: without one installed
    // (removed by "--clean", say) the bundle is reinstalled to bring it.
    if (mPlatform->isOSX() && mSettings.javaVersion.empty() && !mAppLink.empty()) {
        mLog << "No runtime is installed: the bundle brings it" << std::endl;
        return true;
    }
    if (mSettings.applicationHash == mAppHash) {
        mLog << "Native launcher is current" << std::endl;
        return false;
    }
    mLog << "Native update needed" << std::endl;
    return true;
}

bool LauncherConfiguration::shouldUpdateJavaRuntime() {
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
    return shouldUpdateNativeLauncher() || shouldUpdateJavaRuntime() || shouldUpdateJavaLauncher();
}
