/*
 * Measures one verify run against a deadline on the steady clock, which changes to the system time
 * do not move, and words the reason for a stop.
 */
#include "release/VerifyLimits.h"

#include <utility>

VerifyLimits::VerifyLimits(std::chrono::seconds timeout, std::function<int()> stopSignal)
    : mTimeout(timeout), mDeadline(std::chrono::steady_clock::now() + timeout), mStopSignal(std::move(stopSignal)) {}

unsigned long long VerifyLimits::remainingMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(mDeadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<unsigned long long>(left.count()) : 0;
}

std::string VerifyLimits::stopReason() const {
    // A signal is named even when the deadline has passed too.
    if (const int signal = stopSignal()) return "stopped by signal " + std::to_string(signal);
    return "gave up after " + std::to_string(mTimeout.count()) + " s (the --timeout of the whole verify)";
}
