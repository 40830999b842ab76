#pragma once

#include <chrono>
#include <ostream>
#include <string>

// Checks a release folder the way the launcher will: the manifest's
// signature by the given public key over its exact bytes, its release
// version and expiry, and for each file it names (found beside "ov" under
// the last part of its URL) the size, SHA-1 and SHA-256, the unpacked
// launcher archive's SHA-1 and the bundle executable's. Writes one line per
// check ("ok: ..." or "FAILED: ..."). One thread.
class ReleaseVerifier {
public:
    // True when every check passed.
    static bool verify(const std::string& publicKeyBase64, const std::string& manifestPath,
                       std::ostream& report,
                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
};
