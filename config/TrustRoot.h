#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

// One version of the root of trust: which keys may sign the next version
// (the root keys, m of n) and which sign releases (the release keys, k of
// l), until when it holds, and the lowest release a player is put back to
// when the release keys change. Keys are base64 of 32 raw Ed25519 bytes.
//
// A root file is a JSON object of two members:
//   {"signed": {"type": "orvanta-root", "version": 2,
//               "expires": "2028-01-01T00:00:00Z",
//               "rootKeys": [...], "rootThreshold": 2,
//               "releaseKeys": [...], "releaseThreshold": 2,
//               "releaseFloor": 0},
//    "signatures": [{"key": "<base64 key>", "signature": "<base64 of 64 bytes>"}]}
// Each signature is over canonicalBytes() of "signed": its members in the
// order above, no white space, numbers in decimal. The reader rebuilds those
// bytes from the values it read, so what is acted on is exactly what was
// signed, however the file was spaced. A plain value; reading reports by
// its result with a problem text; never throws.
class TrustRoot {
public:
    struct Signature {
        std::string key;        // base64 of the public key
        std::string signature;  // the 64 raw bytes
    };

    // Limits of a root file that players read.
    static constexpr size_t kMaxFileBytes = 512 * 1024;
    static constexpr size_t kMaxKeys = 32;
    static constexpr size_t kMaxSignatures = 64;
    // The expiry of the built-in root: it never expires. No time a root
    // file can name (years 0000 to 9999) is this one.
    static constexpr long long kNever = std::numeric_limits<long long>::min();

    unsigned long long version = 0;
    long long expires = kNever;  // seconds since 1970, or kNever
    std::vector<std::string> rootKeys;
    unsigned int rootThreshold = 1;
    std::vector<std::string> releaseKeys;
    unsigned int releaseThreshold = 1;
    unsigned long long releaseFloor = 0;

    // Version 1, built from the keys built in: each key a root key and a
    // release key, both thresholds 1, no expiry.
    static TrustRoot builtIn(const std::vector<std::string>& keys);

    // The signed part as its one text.
    std::string canonicalBytes() const;
    // Whether it has expired at that moment (never for kNever).
    bool expiredAt(long long nowSeconds) const { return expires != kNever && expires <= nowSeconds; }
    // "2028-01-01T00:00:00Z", or "never".
    std::string expiresText() const;
    bool sameReleaseKeys(const TrustRoot& other) const;

    // Reads a root file: false, with why in problem, unless it has exactly
    // the form above (every member there once and of its type, keys
    // distinct, thresholds from 1 to the number of keys, a version of at
    // least 2, at most kMaxKeys keys of each kind and kMaxSignatures
    // signatures, at most kMaxFileBytes).
    static bool read(const std::string& file, TrustRoot& root, std::vector<Signature>& signatures,
                     std::string& problem);
    // The file for the root and these signatures (one member per line).
    static std::string write(const TrustRoot& root, const std::vector<Signature>& signatures);

    // How many distinct keys of `keys` have a valid signature over the
    // canonical bytes among `signatures` (a key signing twice counts once;
    // a signature by a key outside `keys` never counts). unavailable is set
    // when signatures cannot be checked here.
    size_t signersAmong(const std::vector<Signature>& signatures, const std::vector<std::string>& keys,
                        bool& unavailable) const;
};
