// A busy server's Retry-After field. Input: eight bytes (little-endian) of
// the time now, in seconds, then the field's value.
// Checks: a wait is between 0 and a day; a value of digits alone is that
// many seconds (a day at most); the same value at the same moment gives the
// same wait.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "config/RetryAfter.h"
#include "fuzz/FuzzRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    FuzzRun run;
    unsigned long long seconds = 0;
    for (int i = 0; i < 8; ++i) seconds |= static_cast<unsigned long long>(data[i]) << (8 * i);
    // Within the clock's range: from 1970 to about 2096.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(seconds % 4000000000ull));
    const std::string value(reinterpret_cast<const char*>(data + 8), size - 8);

    const std::optional<long long> wait = RetryAfter::seconds(value, now);
    if (wait && (*wait < 0 || *wait > RetryAfter::kMaxSeconds)) FuzzRun::fault("a wait out of range");
    if (RetryAfter::seconds(value, now) != wait) FuzzRun::fault("the same value read twice differently");
    if (!value.empty() && value.size() < 19 && value.find_first_not_of("0123456789") == std::string::npos) {
        const long long asked = std::stoll(value);
        if (wait != std::min(asked, RetryAfter::kMaxSeconds)) FuzzRun::fault("a wait in seconds read otherwise");
    }
    return 0;
}
