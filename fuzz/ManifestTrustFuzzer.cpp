// The trust checks over a fetched manifest: the signature file (or one made
// over the manifest by the test key, so that the release checks are
// reached), the record of the highest release accepted before, the clock.
// Input: a flags byte (1: sign the manifest; 2: the signature's fetch
// failed; 4: a build without keys), 8 bytes of the time (seconds, little-
// endian), a byte giving the length of acceptedrelease.txt's text (255: no
// file) and that text, two bytes (little-endian) giving the length of the
// signature text and that text, then the manifest.
// Checks: every verdict has its line; an accepted manifest was signed by
// the key, names a release not older than the one recorded and expires
// later than now, and is recorded; a verdict repeats; a time that parses
// prints back as the same text.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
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
