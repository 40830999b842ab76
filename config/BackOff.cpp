/*
 * Turns a retry number and a random fraction into a wait: a doubled, capped step, reduced to
 * between half and all of it, then raised to the server's asked wait where that is longer.
 */
#include "config/BackOff.h"

#include <algorithm>

BackOff::Milliseconds BackOff::wait(const Policy& policy, unsigned int retry, double jitter,
                                    std::optional<std::chrono::seconds> retryAfter) {
    jitter = std::clamp(jitter, 0.0, 1.0);
    // first * 2^(retry-1), stopping at the cap before it could overflow.
    long long step = std::max<long long>(policy.first.count(), 1);
    for (unsigned int i = 1; i < retry && step < policy.cap.count(); ++i) step *= 2;
    step = std::min<long long>(step, std::max<long long>(policy.cap.count(), 1));
    // With first 1000, cap 30000, retry 6 and jitter 0.5, the step doubles to 32000, is cut to
    // 30000 and gives 22500 ms.
    long long backOff = std::max<long long>(1, static_cast<long long>(static_cast<double>(step) * (0.5 + 0.5 * jitter)));
    if (!retryAfter) return Milliseconds(backOff);
    long long asked = std::chrono::duration_cast<Milliseconds>(*retryAfter).count();
    long long spread = asked + static_cast<long long>(static_cast<double>(asked) * 0.2 * jitter);
    return Milliseconds(std::max(backOff, spread));
}
