#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Whether a manifest carries a valid Ed25519 signature, over its exact
// bytes, by one of the given public keys. Stateless; never throws.
class ManifestSignature {
public:
    enum class Outcome {
        Verified,       // one of the keys signed these bytes
        Malformed,      // the signature is not base64 of 64 bytes on one line
        NoMatchingKey,  // well formed, but none of the keys made it over these bytes
        WeakKey,        // none verified, and a key is weak (never used); keyIndex names it
        Unavailable,    // signatures cannot be checked here (no crypto library)
    };

    // signatureText: the signature file as served, base64 of the 64 bytes,
    // one line (a final line feed, or CR LF, is allowed). keys: base64 of
    // 32 raw bytes each; one that is not, or that is a weak key (no
    // canonical encoding of a point of prime order), never matches.
    // keyIndex: the position of the key that verified (or the weak one).
    static Outcome check(const std::string& manifest, const std::string& signatureText,
                         const std::vector<std::string>& keys, size_t& keyIndex);
};
