// A busy server's Retry-After field. Input: eight bytes (little-endian) of
// the time now, in seconds, then the field's value.
// Checks: a wait is between 0 and a day; a value of digits alone is that
// many seconds (a day at most); the same value at the same moment gives the
// same wait. Then a moment the input's next bytes name (from 1969 to 2068),
// written in each of the three forms of an HTTP date, reads back as that
// moment, and as the wait until it (the form of two-digit years only
// within its hundred years).
#include <locale.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "config/RetryAfter.h"
#include "fuzz/FuzzRun.h"
#include "host/HttpDate.h"

namespace {

// The C locale's names, whatever the process's.
class CLocale {
public:
    CLocale() : mLocale(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {
        if (mLocale == static_cast<locale_t>(nullptr)) FuzzRun::fault("no C locale");
    }
    ~CLocale() { freelocale(mLocale); }
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;
    locale_t get() const { return mLocale; }

private:
    locale_t mLocale;
};

std::string written(long long moment, const char* format) {
    static const CLocale locale;
    const time_t value = static_cast<time_t>(moment);
    struct tm fields = {};
    char text[64];
    if (gmtime_r(&value, &fields) == nullptr || strftime_l(text, sizeof text, format, &fields, locale.get()) == 0)
        FuzzRun::fault("cannot write the moment " + std::to_string(moment));
    return text;
}

// The two-digit years of the second form stand for 1969 to 2068.
constexpr long long kFirst = -31536000;  // 1969-01-01T00:00:00Z
constexpr long long kLast = 3124223999;  // 2068-12-31T23:59:59Z

void roundTrip(long long moment, std::chrono::system_clock::time_point now) {
    const long long nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const long long wait = std::clamp(moment - nowSeconds, 0LL, RetryAfter::kMaxSeconds);
    for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
        if (format[1] == 'A' && (moment < kFirst || moment > kLast)) continue;
        const std::string text = written(moment, format);
        long long read = 0;
        if (!host::parseHttpDate(text, read) || read != moment)
            FuzzRun::fault("the date \"" + text + "\" does not read back as " + std::to_string(moment));
        if (RetryAfter::seconds(text, now) != wait)
            FuzzRun::fault("the date \"" + text + "\" is not a wait of " + std::to_string(wait) + " s");
    }
}

}  // namespace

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

    unsigned long long pick = 0;
    for (size_t i = 0; i < 8 && 8 + i < size; ++i) pick |= static_cast<unsigned long long>(data[8 + i]) << (8 * i);
    roundTrip(kFirst + static_cast<long long>(pick % static_cast<unsigned long long>(kLast - kFirst + 1)), now);
    // Around now too, where a server's dates lie.
    roundTrip(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() +
                  static_cast<long long>(pick % 200000) - 100000,
              now);
    return 0;
}
