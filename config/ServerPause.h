#pragma once

#include <optional>
#include <string>

#include "config/RetryAfter.h"

// A busy server's "not before T", kept until a later start in
// "notbefore.txt" in a folder (a UTC time like 2027-01-20T00:00:00Z and a
// line feed): the launcher's short check never waits, so it notes the wait
// and the next starts send nothing before then. The note and its reader
// keep to one bound, kMaxAheadSeconds: the longest wait a busy server may
// ask (RetryAfter::kMaxSeconds), spread by up to a fifth as BackOff spreads
// it, and a second for rounding. A time kept further ahead (a clock set
// back, a damaged file) is ignored; a time noted further ahead is kept at
// the bound. One thread.
class ServerPause {
public:
    static constexpr long long kMaxAheadSeconds = RetryAfter::kMaxSeconds + RetryAfter::kMaxSeconds / 5 + 1;

    explicit ServerPause(const std::string& folder);

    // The kept time while it lies after now (seconds since 1970).
    std::optional<long long> until(long long now) const;
    // Keeps the time (written durably), at most kMaxAheadSeconds after now;
    // false when it cannot be written.
    bool note(long long notBefore, long long now) const;
    // Removes a kept time, if any.
    void clear() const;
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};
