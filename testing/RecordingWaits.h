#pragma once

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "util/Waits.h"

namespace testing_support {

// Waits that are recorded and pass at once, the clock moving by each;
// jitter() answers the value it is given. during, when set, runs as each
// wait begins (a player closing the window then, say); a wait whose sleep
// was ended by then is not recorded and answers false.
class RecordingWaits : public Waits {
public:
    explicit RecordingWaits(double jitter = 0.5) : mJitter(jitter) {}
    void setDuring(std::function<void()> during) { mDuring = std::move(during); }

    Clock::time_point now() const override { return mNow; }
    bool wait(std::chrono::milliseconds duration, const Sleep& sleep) override {
        if (mDuring) mDuring();
        if (!sleep(std::chrono::milliseconds(0))) return false;
        mWaits.push_back(duration);
        mNow += duration;
        return true;
    }
    double jitter() override { return mJitter; }

    const std::vector<std::chrono::milliseconds>& waits() const { return mWaits; }
    void clear() { mWaits.clear(); }

private:
    double mJitter;
    std::function<void()> mDuring;
    Clock::time_point mNow{};
    std::vector<std::chrono::milliseconds> mWaits;
};

}  // namespace testing_support
