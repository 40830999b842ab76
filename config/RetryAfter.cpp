/*
 * Turns a Retry-After value into a wait of 0 to kMaxSeconds, trying plain digits first and an HTTP
 * date second.
 */
#include "config/RetryAfter.h"

#include <algorithm>

#include "host/HttpDate.h"

std::optional<long long> RetryAfter::seconds(const std::string& value,
                                             std::chrono::system_clock::time_point now) {
    if (value.empty()) return std::nullopt;
    if (value.find_first_not_of("0123456789") == std::string::npos) {
        // Leading zeros count for nothing; more digits than a day needs are a day.
        const size_t first = std::min(value.find_first_not_of('0'), value.size() - 1);
        if (value.size() - first > 6) return kMaxSeconds;
        return std::min(std::stoll(value.substr(first)), kMaxSeconds);
    }
    long long at = 0;
    if (!host::parseHttpDate(value, at)) return std::nullopt;
    const long long nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return std::clamp(at - nowSeconds, 0LL, kMaxSeconds);
}
