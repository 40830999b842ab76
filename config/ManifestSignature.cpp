/*
 * Checks a detached signature by decoding it once and then trying the keys in order until one
 * verifies. The other results are only noted on the way, so their order in the list does not
 * matter: unavailable outranks weak, and weak outranks no match.
 */
#include "config/ManifestSignature.h"

#include "host/Ed25519Verifier.h"
#include "util/Base64.h"

ManifestSignature::Outcome ManifestSignature::check(const std::string& manifest,
                                                    const std::string& signatureText,
                                                    const std::vector<std::string>& keys,
                                                    size_t& keyIndex) {
    std::string text = signatureText;
    // Takes off one line end at most, so a line feed with text after it stays and is left to the
    // decoder.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::string signature;
    if (!Base64::decode(text, signature) || signature.size() != 64) return Outcome::Malformed;

    bool unavailable = false;
    bool weak = false;
    size_t weakIndex = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        std::string key;
        if (!Base64::decode(keys[i], key) || key.size() != 32) continue;
        switch (host::Ed25519Verifier::verify(key, manifest, signature)) {
            case host::Ed25519Verifier::Result::Valid:
                keyIndex = i;
                return Outcome::Verified;
            case host::Ed25519Verifier::Result::Unavailable:
                unavailable = true;
                break;
            case host::Ed25519Verifier::Result::WeakKey:
                // Keeps the first weak key's position; keyIndex is not written yet, as a later key
                // may still verify.
                if (!weak) weakIndex = i;
                weak = true;
                break;
            case host::Ed25519Verifier::Result::Invalid:
            case host::Ed25519Verifier::Result::BadInput:
                break;
        }
    }
    if (unavailable) return Outcome::Unavailable;
    if (weak) {
        keyIndex = weakIndex;
        return Outcome::WeakKey;
    }
    return Outcome::NoMatchingKey;
}
