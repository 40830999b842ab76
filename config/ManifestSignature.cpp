#include "config/ManifestSignature.h"

#include "host/Ed25519Verifier.h"
#include "util/Base64.h"

ManifestSignature::Outcome ManifestSignature::check(const std::string& manifest,
                                                    const std::string& signatureText,
                                                    const std::vector<std::string>& keys,
                                                    size_t& keyIndex) {
    std::string text = signatureText;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::string signature;
    if (!Base64::decode(text, signature) || signature.size() != 64) return Outcome::Malformed;

    bool unavailable = false;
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
            case host::Ed25519Verifier::Result::Invalid:
            case host::Ed25519Verifier::Result::BadInput:
                break;
        }
    }
    return unavailable ? Outcome::Unavailable : Outcome::NoMatchingKey;
}
