#pragma once

#include <cstdint>

// The most heap a stretch of a run held above what was held as it began:
// every allocation and release in the process is counted (through the
// sanitizer allocator's hooks, on every thread) while a HeapPeak is alive.
// One at a time, on the run's thread; needs the address sanitizer.
class HeapPeak {
public:
    HeapPeak();
    ~HeapPeak();
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    // Bytes above the start, at the highest point so far.
    uint64_t bytes() const;
};
