#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/SmallDisk.h"

namespace testing_support {

// Watches a small disk's use from a thread of its own, from construction
// until stop(), and keeps the largest figure seen and the time watched. For
// the figures a test prints, never for assertions on timing.
class PeakDiskUse {
public:
    explicit PeakDiskUse(const SmallDisk& disk);
    ~PeakDiskUse();
    PeakDiskUse(const PeakDiskUse&) = delete;
    PeakDiskUse& operator=(const PeakDiskUse&) = delete;

    // Ends the watch; further calls do nothing.
    void stop();
    unsigned long long peakBytes() const { return mPeak.load(); }
    double seconds() const { return mSeconds; }
    // One line: "<what>: gave up after S s, peak use P MiB of D MiB (Q %)".
    void print(const char* what) const;

private:
    const SmallDisk& mDisk;
    std::atomic<bool> mStopped{false};
    std::atomic<unsigned long long> mPeak{0};
    std::chrono::steady_clock::time_point mStart;
    double mSeconds = 0;
    std::thread mThread;
};

}  // namespace testing_support
