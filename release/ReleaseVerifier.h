#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "release/VerifyLimits.h"

// Checks a release the way players will meet it: the manifest's signature
// by the given public key over its exact bytes, its release version and
// expiry, and each file it names (its size, SHA-1 and SHA-256), then what
// players run from those files: the unpacked launcher archive (its SHA-1,
// a jar whose Main can start) and the unpacked bundle (its executable's
// SHA-1, the keys and configuration built into its launcher and updater,
// the runtime the manifest names), with the checks of ReleaseChecks.
// The release is either a folder (DIR/ov/launcher.json; each file is found
// beside "ov" under the decoded last segment of its URL) or what a server
// serves (https://HOST/.../ov/launcher.json; the manifest, its signature and
// every file fetched by ReleaseFetcher). Writes one line per check
// ("ok: ..." or "FAILED: ...") and one summary line ("verify: N checks, M
// failed"). Every copy a manifest lists (the mirrors) is fetched and
// checked too. Bounded by VerifyLimits, never by the manifest alone:
// nothing is fetched once the signature fails, no file past its kind's
// bound or the free space of the scratch disk is fetched or decoded, and
// the deadline or a stop signal ends the run at its next step. Scratch
// files go to a temporary folder that is removed whenever verify returns.
// One thread.
class ReleaseVerifier {
public:
    // True when every check passed. keyOfRoot: the key is a release key of
    // a served root (RootCommands checks the chain), so the bundle need not
    // have it built in.
    static bool verify(const std::string& publicKeyBase64, const std::string& manifestLocation,
                       std::ostream& report, const VerifyLimits& limits,
                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
                       bool keyOfRoot = false);
    // With the default limits.
    static bool verify(const std::string& publicKeyBase64, const std::string& manifestLocation,
                       std::ostream& report,
                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
};
