// The trust checks over a fetched manifest: the signature file (or one made
// over the manifest by the test key, so that the release checks are
// reached), the record of the highest release accepted before, the clock.
// Input: a flags byte (1: sign the manifest; 2: the signature's fetch
// failed; 4: a build without keys; 8: sign the manifest with a line feed
// added, 16: without its last byte), 8 bytes of the time (seconds, little-
// endian), a byte giving the length of acceptedrelease.txt's text (255: no
// file) and that text, two bytes (little-endian) giving the length of the
// signature text and that text, then the manifest.
// Checks: every verdict has its line; an accepted manifest was signed by
// the key over exactly its bytes (the signature text, one line of base64,
// decoded and verified by OpenSSL itself), names a release not older than the one recorded and expires
// later than now, and is recorded; a verdict repeats; a time that parses
// prints back as the same text.
#include <openssl/evp.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/ManifestTrust.h"
#include "config/ReleaseState.h"
#include "fuzz/FuzzRun.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : mData(reinterpret_cast<const char*>(data)), mLeft(size) {}
    uint64_t number(size_t bytes) {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes && mLeft > 0; ++i) value |= static_cast<uint64_t>(take(1)[0] & 0xff) << (8 * i);
        return value;
    }
    std::string text(size_t length) { return take(length); }
    std::string rest() { return take(mLeft); }

private:
    std::string take(size_t count) {
        count = std::min(count, mLeft);
        std::string bytes(mData, count);
        mData += count;
        mLeft -= count;
        return bytes;
    }
    const char* mData;
    size_t mLeft;
};

// A time that parses is the one text of its moment.
void checkTimeText(const std::string& text) {
    long long seconds = 0;
    if (!ManifestTrust::parseUtcTime(text, seconds)) return;
    const time_t moment = static_cast<time_t>(seconds);
    struct tm parts = {};
    char printed[64];
    if (gmtime_r(&moment, &parts) == nullptr || parts.tm_year + 1900 < 1000) return;
    strftime(printed, sizeof printed, "%Y-%m-%dT%H:%M:%SZ", &parts);
    if (text != printed) FuzzRun::fault("parseUtcTime(\"" + text + "\") is the moment of " + printed);
}

// Base64 of whole groups, as OpenSSL decodes it: the bytes, or nothing
// when the text is no such base64.
std::optional<std::string> base64Decoded(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&bytes[0]),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return std::nullopt;
    size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
    bytes.resize(static_cast<size_t>(length) - padding);
    return bytes;
}

// Whether the signature file holds the test key's Ed25519 signature over
// exactly manifest, as OpenSSL verifies it.
bool signedByTestKey(const std::string& manifest, std::string signature) {
    if (!signature.empty() && signature.back() == '\n') signature.pop_back();
    if (!signature.empty() && signature.back() == '\r') signature.pop_back();
    const std::optional<std::string> raw = base64Decoded(signature);
    const std::optional<std::string> key = base64Decoded(FuzzRun::signingKey().publicKeyBase64());
    if (!raw || raw->size() != 64 || !key || key->size() != 32) return false;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                                    key->size()),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!publicKey || !context) FuzzRun::fault("OpenSSL cannot make an Ed25519 key");
    return EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(raw->data()), raw->size(),
                            reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size()) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    Input input(data, size);
    const uint64_t flags = input.number(1);
    // Within the clock's range: from 1970 to about 2096.
    const long long nowSeconds = static_cast<long long>(input.number(8) % 4000000000ull);
    const uint64_t recordLength = input.number(1);
    const std::string record = input.text(recordLength == 255 ? 0 : recordLength);
    std::string signature = input.text(input.number(2));
    const std::string manifest = input.rest();
    if (recordLength != 255) run.write("acceptedrelease.txt", record);
    const bool signedByKey = (flags & 1) != 0;
    if (signedByKey) signature = FuzzRun::signingKey().signatureFile(manifest);
    else if ((flags & 8) != 0) signature = FuzzRun::signingKey().signatureFile(manifest + "\n");
    else if ((flags & 16) != 0 && !manifest.empty())
        signature = FuzzRun::signingKey().signatureFile(manifest.substr(0, manifest.size() - 1));
    const std::string fetchError = (flags & 2) != 0 ? "HTTP status 404" : "";
    const bool withKeys = (flags & 4) == 0;

    ManifestTrust trust(withKeys ? std::vector<std::string>{"AAAA", FuzzRun::signingKey().publicKeyBase64()}
                                 : std::vector<std::string>{},
                        run.folder());
    unsigned long long before = 0;
    ReleaseState state(run.folder());
    state.highestAccepted(before);
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(nowSeconds));
    const ManifestTrust::Verdict verdict = trust.judge(manifest, signature, fetchError, now);
    if (verdict.line.empty()) FuzzRun::fault("a verdict without its line");
    if (!withKeys && !verdict.accepted) FuzzRun::fault("a build without keys refused a manifest");
    const ManifestTrust::Verdict again = trust.judge(manifest, signature, fetchError, now);
    if (again.accepted != verdict.accepted || again.line != verdict.line || again.version != verdict.version)
        FuzzRun::fault("the same manifest judged twice differently");
    if (withKeys && verdict.accepted) {
        if (!fetchError.empty()) FuzzRun::fault("accepted without a signature");
        if (!signedByTestKey(manifest, signature))
            FuzzRun::fault("accepted without the key's signature over exactly these bytes");
        if (verdict.version < before) FuzzRun::fault("accepted an older release than the recorded one");
        const size_t at = verdict.line.find(", expires ");
        long long until = 0;
        if (at == std::string::npos || !ManifestTrust::parseUtcTime(verdict.line.substr(at + 10, 20), until) ||
            until <= nowSeconds)
            FuzzRun::fault("accepted a release that has expired");
        if (!trust.remember(verdict)) FuzzRun::fault("an accepted release cannot be recorded");
        unsigned long long after = 0;
        if (!state.highestAccepted(after) || after < verdict.version)
            FuzzRun::fault("the accepted release is not recorded");
    }
    checkTimeText(manifest);
    checkTimeText(signature);
    return 0;
}
