#pragma once

#include <string>

namespace host {

// Ed25519 signature checks through the system's OpenSSL (its EVP calls),
// with the public key first validated by libsodium (linked in): only the
// canonical encoding of a curve point of prime order is a key (a
// small-order key would let forged signatures verify). The crypto library
// is loaded when the first check is made, not at process start, so a start
// that checks nothing loads nothing; once loaded it stays. Thread-safe;
// reports by its result only.
class Ed25519Verifier {
public:
    enum class Result {
        Valid,        // the signature is the key's over the message
        Invalid,      // a well-formed key and signature that do not match
        BadInput,     // a key of other than 32 bytes or a signature of other than 64
        WeakKey,      // 32 bytes that are no canonical encoding of a point of prime order
        Unavailable,  // the crypto library cannot be loaded or lacks a call
    };

    // publicKey: the 32 raw bytes; signature: the 64 raw bytes.
    static Result verify(const std::string& publicKey, const std::string& message,
                         const std::string& signature);
    // Loads the crypto library now (for a thread that would otherwise wait),
    // so that the first check does not; true when it is available.
    static bool prepare();
    // Whether the 32 raw bytes are a valid public key (not weak); false also
    // when the check is unavailable.
    static bool isValidKey(const std::string& publicKey);
    // Why the check is unavailable; empty when it is ready.
    static std::string unavailableReason();
};

}  // namespace host
