#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "config/ReleaseState.h"

// Decides whether a fetched manifest may be acted on. With signing keys
// built in, only a manifest that (1) carries a signature by one of them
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

    ManifestTrust(std::vector<std::string> keys, const std::string& stateFolder);

    bool checksSignatures() const { return !mKeys.empty(); }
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
    std::vector<std::string> mKeys;
    ReleaseState mState;
};
