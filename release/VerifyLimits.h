#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "release/ReleaseChecks.h"

// The bounds of one verify run. They come from the release's own limits,
// never from the manifest alone, which is outside input until its
// signature has been checked: an overall deadline, the largest size each
// kind of file may have, the free space kept on the scratch disk, and a
// stop asked for by a signal (stopSignal, polled; it may be called from any
// thread). Copyable; the deadline runs from construction.
class VerifyLimits {
public:
    static const unsigned long long kMaxManifestBytes = 4ULL << 20;
    static const unsigned long long kMaxSignatureBytes = 4096;
    // The launcher archive and each patch: no larger than the jar itself may be.
    static const unsigned long long kMaxArchiveBytes = ReleaseChecks::kMaxJarBytes;
    static const unsigned long long kMaxPatchBytes = ReleaseChecks::kMaxJarBytes;
    static const unsigned long long kMaxBundleBytes = ReleaseChecks::kMaxBundleZipBytes;
    // Left free on the scratch disk by every file fetched into it.
    static const unsigned long long kFreeReserveBytes = 64ULL << 20;
    static constexpr std::chrono::seconds kDefaultTimeout{300};

    explicit VerifyLimits(std::chrono::seconds timeout = kDefaultTimeout, std::function<int()> stopSignal = {});

    std::chrono::seconds timeout() const { return mTimeout; }
    // Milliseconds left before the deadline; 0 once it has passed.
    unsigned long long remainingMs() const;
    // The signal that asked for a stop, 0 when none did.
    int stopSignal() const { return mStopSignal ? mStopSignal() : 0; }
    // The deadline has passed or a signal asked for a stop.
    bool stopped() const { return remainingMs() == 0 || stopSignal() != 0; }
    // Why: "gave up after N s (--timeout)" or "stopped by signal N".
    std::string stopReason() const;

private:
    std::chrono::seconds mTimeout;
    std::chrono::steady_clock::time_point mDeadline;
    std::function<int()> mStopSignal;
};
