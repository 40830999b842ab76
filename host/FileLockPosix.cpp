/*
 * Takes a flock() lock on an open descriptor; closing it in the destructor releases the lock.
 */
#include "host/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace host {

FileLock::FileLock(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is read before close(), which may change it.
        mBusy = errno == EWOULDBLOCK;
        close(fd);
        return;
    }
    mFd = fd;
}

FileLock::~FileLock() {
    if (mFd >= 0) close(mFd);
}

}  // namespace host
