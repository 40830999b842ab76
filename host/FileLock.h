#pragma once

#include <string>

namespace host {

// An exclusive advisory lock on a directory, or on a file (created when
// missing), held from
// construction until the object ends or the process dies, whichever comes
// first; never inherited by child processes. Taking it does not wait: held()
// tells whether it was taken. Not copyable.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return mFd >= 0; }

private:
    int mFd = -1;
};

}  // namespace host
