/*
 * Samples a disk's use on a background thread, pausing a millisecond between looks, and keeps the
 * maximum in an atomic. stop() joins the thread and sets mSeconds, so seconds() and print() belong
 * after it.
 */
#include "testing/PeakDiskUse.h"

#include <cstdio>

namespace testing_support {

PeakDiskUse::PeakDiskUse(const SmallDisk& disk)
    : mDisk(disk), mPeak(disk.used()), mStart(std::chrono::steady_clock::now()) {
    mThread = std::thread([this] {
        while (!mStopped.load()) {
            const unsigned long long used = mDisk.used();
            if (used > mPeak.load()) mPeak.store(used);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

PeakDiskUse::~PeakDiskUse() { stop(); }

void PeakDiskUse::stop() {
    // Only the first call gets past this, so the thread is joined once.
    if (mStopped.exchange(true)) return;
    mThread.join();
    // A last sample catches growth since the thread's final look.
    const unsigned long long used = mDisk.used();
    if (used > mPeak.load()) mPeak.store(used);
    mSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
}

void PeakDiskUse::print(const char* what) const {
    std::printf("%s: gave up after %.3f s, peak use %.1f MiB of %.1f MiB (%.1f %%)\n", what, mSeconds,
                static_cast<double>(mPeak.load()) / (1 << 20),
                static_cast<double>(mDisk.size()) / (1 << 20),
                100.0 * static_cast<double>(mPeak.load()) / static_cast<double>(mDisk.size()));
}

}  // namespace testing_support
