#pragma once

#include <chrono>

#include "config/ManifestFetchLimits.h"

// What the updater may still wait, in all, for busy servers (429 or 503
// with Retry-After) within one check or one download: the limits' busy
// waits. Each wait is taken whole or not at all. A value, one per check or
// download.
class BusyWaitBudget {
public:
    explicit BusyWaitBudget(const ManifestFetchLimits& limits) : mLeftMs(limits.busyWaitMs) {}
    // The updater's, for its check and every download.
    static BusyWaitBudget updater() { return BusyWaitBudget(ManifestFetchLimits::updater(true)); }

    // Takes this wait when what is left holds it; false, with nothing
    // taken, when it does not.
    bool take(std::chrono::milliseconds wait) {
        if (wait.count() < 0 || wait.count() > mLeftMs) return false;
        mLeftMs -= wait.count();
        return true;
    }

private:
    long long mLeftMs;
};
