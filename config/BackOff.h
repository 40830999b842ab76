#pragma once

#include <chrono>
#include <optional>

// The wait before a retry: exponential back-off with jitter, never back to
// back, and never shorter than what a busy server asked for (its
// Retry-After, spread by up to a fifth so that the clients it turned away
// do not all come back in the same second). The random part is passed in
// (Waits::jitter), so that the fleet simulation and the tests drive the
// same code.
// Stateless.
class BackOff {
public:
    using Milliseconds = std::chrono::milliseconds;

    struct Policy {
        Milliseconds first;  // the first retry's wait before jitter
        Milliseconds cap;    // no back-off step beyond this
    };
    // The updater's retries, of the manifest and of the downloads.
    static constexpr Policy updater() { return {Milliseconds(1000), Milliseconds(30000)}; }

    // retry: 1 for the first retry. jitter: a value drawn from [0, 1) for
    // this wait. retryAfter: the server's asked wait, where it gave one.
    // Between half and all of first * 2^(retry-1) (at most cap), or the
    // asked wait and up to a fifth more, whichever is longer.
    static Milliseconds wait(const Policy& policy, unsigned int retry, double jitter,
                             std::optional<std::chrono::seconds> retryAfter = std::nullopt);
};
