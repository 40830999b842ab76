#pragma once

#include <chrono>
#include <optional>
#include <string>

// What a busy server asks of its client: a 429 or 503 answer, and the wait
// its Retry-After field names, in seconds or as an HTTP date. Stateless.
class RetryAfter {
public:
    // A longer wait is taken as this one: a day.
    static constexpr long long kMaxSeconds = 86400;

    // Whether an answer of this status says that the server is busy.
    static bool isBusy(int status) { return status == 429 || status == 503; }
    // The whole seconds to wait from now (0 for a date already past, at
    // most kMaxSeconds); nothing for a value of neither form.
    static std::optional<long long> seconds(const std::string& value,
                                            std::chrono::system_clock::time_point now);
};
