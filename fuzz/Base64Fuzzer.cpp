// Base64 and the signature file's text: whatever a server sends as the
// signature, and whatever text stands where a key is expected.
// Checks: a decoded text is the one canonical encoding of its bytes; every
// byte string survives encode and decode; a refused text leaves the output
// alone; the signature check says Malformed exactly for a text that is not
// base64 of 64 bytes on one line, and never Verified but for the one key
// that made the signature.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/ManifestSignature.h"
#include "fuzz/FuzzRun.h"
#include "util/Base64.h"

namespace {

const char kMessage[] = "{\"release\": {\"version\": 7, \"expires\": \"2030-01-01T00:00:00Z\"}}";

// Base64 of 64 bytes, after at most one final line feed and one carriage return.
bool wellFormedSignature(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::string bytes;
    return Base64::decode(text, bytes) && bytes.size() == 64;
}

void checkBase64(const std::string& input) {
    std::string bytes = "untouched";
    if (Base64::decode(input, bytes)) {
        if (Base64::encode(bytes) != input) FuzzRun::fault("a decoded text is not its bytes' encoding");
    } else if (bytes != "untouched") {
        FuzzRun::fault("a refused text changed the output");
    }
    std::string back;
    if (!Base64::decode(Base64::encode(input), back) || back != input)
        FuzzRun::fault("encode and decode do not give the bytes back");
}

void checkSignature(const std::string& input) {
    const std::string publicKey = FuzzRun::signingKey().publicKeyBase64();
    const std::string validSignature = FuzzRun::signingKey().signatureFile(kMessage);
    size_t keyIndex = 99;
    // The input as the signature, against the key and against text that is no key.
    const std::vector<std::string> keys = {"not a key", publicKey};
    ManifestSignature::Outcome outcome = ManifestSignature::check(kMessage, input, keys, keyIndex);
    const std::string line = validSignature.substr(0, validSignature.size() - 1);
    const bool verifies = input == line || input == line + "\n" || input == line + "\r" || input == line + "\r\n";
    if ((outcome == ManifestSignature::Outcome::Malformed) == wellFormedSignature(input))
        FuzzRun::fault("Malformed disagrees with the signature's form");
    if ((outcome == ManifestSignature::Outcome::Verified) != verifies)
        FuzzRun::fault("a signature verified that was not made over these bytes");
    if (outcome == ManifestSignature::Outcome::Verified && keyIndex != 1) FuzzRun::fault("wrong key index");
    // The input as a key, over a signature that only the real key made.
    keyIndex = 99;
    outcome = ManifestSignature::check(kMessage, validSignature, {input}, keyIndex);
    if ((outcome == ManifestSignature::Outcome::Verified) != (input == publicKey))
        FuzzRun::fault("a key verified that did not make the signature");
    // The input as the signed bytes.
    outcome = ManifestSignature::check(input, validSignature, {publicKey}, keyIndex);
    if ((outcome == ManifestSignature::Outcome::Verified) != (input == kMessage))
        FuzzRun::fault("a signature verified over other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    const std::string input(reinterpret_cast<const char*>(data), size);
    checkBase64(input);
    checkSignature(input);
    return 0;
}
