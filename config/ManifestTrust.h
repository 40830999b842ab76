#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "config/ReleaseState.h"
#include "config/TrustRoot.h"

// Decides whether a fetched manifest may be acted on. With signing keys
// built in, only a manifest that (1) carries signatures (SignatureSet) by at
// least the release threshold of distinct release keys of the trusted root
// over its exact bytes, (2) names in "release"/"version" a version at least
// as high as the highest this installation accepted before and (3) whose
// "release"/"expires" lies in the future. Without keys every manifest is
// taken as fetched. The verdict carries the one log line that says why.
// One thread; the record lives in the given folder.
class ManifestTrust {
public:
    struct Verdict {
        bool accepted = false;
        // Refused for its signature (missing, malformed or not verifying)
        // over a manifest that parses: a fresh signature may still save it.
        bool signatureFailed = false;
        std::string line;  // what to log: the check that failed, or what was verified
        unsigned long long version = 0;
    };

    // Logged at every fetch by a build without keys.
    static const char kUncheckedLine[];

    // Trusts the built-in root made of these keys (TrustRoot::builtIn).
    ManifestTrust(std::vector<std::string> keys, const std::string& stateFolder);
    // Trusts the release keys of this root.
    static ManifestTrust ofRoot(TrustRoot root, const std::string& stateFolder);

    bool checksSignatures() const { return !mRoot.releaseKeys.empty(); }
    // The signature's place beside the manifest.
    static std::string signatureUrl(const std::string& manifestUrl) { return manifestUrl + ".sig"; }

    // signatureError: empty when the signature file was fetched, else why it
    // was not (its status or the transport's error).
    Verdict judge(const std::string& manifest, const std::string& signatureText,
                  const std::string& signatureError,
                  std::chrono::system_clock::time_point now) const;
    // Records an accepted verdict's version as the highest accepted.
    bool remember(const Verdict& verdict) const;

    // "YYYY-MM-DDTHH:MM:SSZ" (RFC 3339 in UTC, no fraction) as seconds since
    // 1970; false for anything else, an impossible date included.
    static bool parseUtcTime(const std::string& text, long long& seconds);
    // Seconds since 1970 in that form.
    static std::string formatUtcTime(long long seconds);

private:
    Verdict judgeSignatures(const std::string& manifest, const std::string& signatureText,
                            std::string& verified) const;

    TrustRoot mRoot;
    ReleaseState mState;
};
