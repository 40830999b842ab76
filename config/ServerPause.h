#pragma once

#include <optional>
#include <string>

// A busy server's "not before T", kept until a later start in
// "notbefore.txt" in a folder (a UTC time like 2027-01-20T00:00:00Z and a
// line feed): the launcher's short check never waits, so it notes the wait
// and the next starts send nothing before then. A time more than a day
// ahead (a clock set back, a damaged file) is ignored. One thread.
class ServerPause {
public:
    explicit ServerPause(const std::string& folder);

    // The kept time while it lies after now (seconds since 1970).
    std::optional<long long> until(long long now) const;
    // Keeps the time (written durably); false when it cannot be written.
    bool note(long long notBefore) const;
    // Removes a kept time, if any.
    void clear() const;
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};
