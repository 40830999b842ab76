#pragma once

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

class Transfer;

// The clock, the sleep and the random part of a download's waits between
// attempts (back-off, busy servers): the system's in this class, a recording
// one in tests (RecordingWaits below), so that a test asserts "waited 1 s,
// then 2 s" at once, without waiting. One thread (the download's).
class RetryWaits {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~RetryWaits() = default;

    virtual Clock::time_point now() const { return Clock::now(); }
    // Waits that long unless the transfer is cancelled before or meanwhile;
    // false when it was.
    virtual bool wait(Transfer& transfer, std::chrono::milliseconds duration);
    // The random part of a back-off: a value from [0, 1).
    virtual double jitter();
};

// Waits that are recorded and pass at once, the clock moving by each;
// jitter() answers the value it is given. during, when set, runs as each
// wait begins (a player closing the window then, say); a wait of a transfer
// cancelled by then is not recorded and answers false.
class RecordingWaits : public RetryWaits {
public:
    explicit RecordingWaits(double jitter = 0.5) : mJitter(jitter) {}
    void setDuring(std::function<void()> during) { mDuring = std::move(during); }

    Clock::time_point now() const override { return mNow; }
    bool wait(Transfer& transfer, std::chrono::milliseconds duration) override;
    double jitter() override { return mJitter; }

    const std::vector<std::chrono::milliseconds>& waits() const { return mWaits; }

private:
    double mJitter;
    std::function<void()> mDuring;
    Clock::time_point mNow{};
    std::vector<std::chrono::milliseconds> mWaits;
};
