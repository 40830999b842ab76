#pragma once

#include <string>

// The highest release version this installation has accepted, kept in
// "acceptedrelease.txt" (the number and a line feed) in a folder, so that a
// manifest older than one used before is refused. Written durably: the old
// or the new number survives any crash. Not shared between threads;
// processes may use it side by side (each write replaces the file whole).
class ReleaseState {
public:
    explicit ReleaseState(const std::string& folder);

    // The recorded version; 0 when none is recorded. False (and 0) when the
    // file is there but does not hold a version, or is no regular file of
    // its own (a link, a FIFO, a device: never followed or opened), which
    // counts as damaged; problem then says which ("held no version", "is a
    // symbolic link").
    bool highestAccepted(unsigned long long& version) const;
    bool highestAccepted(unsigned long long& version, std::string& problem) const;
    // Records the version when it is higher than the recorded one; true
    // when the record now holds at least this version.
    bool recordAccepted(unsigned long long version) const;
    // Records exactly this version, lower or not (a new root's release
    // floor); true when written.
    bool resetTo(unsigned long long version) const;
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};
