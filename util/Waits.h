#pragma once

#include <chrono>
#include <functional>

// The clock, the sleep and the random part of the updater's waits between
// tries (back-off, busy servers): the system's in this class, a recording
// one in tests (testing/RecordingWaits.h), so that a test asserts "waited
// 1 s, then 2 s" at once, without waiting. Used from one thread at a time.
class Waits {
public:
    using Clock = std::chrono::steady_clock;
    // The caller's own sleep, which ends early when what it waits for is
    // cancelled: false then. Asked for 0 ms, it only says whether it was.
    using Sleep = std::function<bool(std::chrono::milliseconds)>;

    virtual ~Waits() = default;

    virtual Clock::time_point now() const { return Clock::now(); }
    // Waits that long through sleep; false when it was ended before or
    // meanwhile.
    virtual bool wait(std::chrono::milliseconds duration, const Sleep& sleep) { return sleep(duration); }
    // The random part of a back-off: a value from [0, 1), drawn from the
    // system's random source.
    virtual double jitter();
};
