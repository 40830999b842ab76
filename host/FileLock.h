#pragma once

#include <string>

namespace host {

// An exclusive advisory lock on a directory, or on a file (created when
// missing), held from
// construction until the object ends or the process dies, whichever comes
// first; never inherited by child processes. Taking it does not wait: held()
// tells whether it was taken, busy() whether another holder was the reason
// (rather than a path that cannot be opened). A link at the path is never
// followed. Two locks of one process on one path exclude each other too.
// Not copyable.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return mFd >= 0; }
    bool busy() const { return mBusy; }

private:
    int mFd = -1;
    bool mBusy = false;
};

}  // namespace host
