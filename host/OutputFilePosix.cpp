#include "host/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/DiskSpace.h"

namespace host {

OutputFile::~OutputFile() { close(); }

bool OutputFile::fail(const std::string& what, int code) {
    mError = what + ": " + std::strerror(code);
    mDiskFull = code == ENOSPC || code == EDQUOT || code == EFBIG;
    return false;
}

bool OutputFile::create(const std::string& path) {
    close();
    // unlink(2) removes a link itself; a folder stays and the create fails.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
        return fail("Cannot remove " + path, errno);
    mFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (mFd < 0) return fail("Cannot create " + path, errno);
    return true;
}

bool OutputFile::overwrite(const std::string& path) {
    close();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || S_ISREG(info.st_mode) ||
        S_ISDIR(info.st_mode))
        return create(path);
    // O_NONBLOCK: a fifo without a reader fails instead of waiting for one.
    mFd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (mFd < 0) return fail("Cannot open " + path, errno);
    struct stat opened {};
    if (::fstat(mFd, &opened) != 0) {
        int code = errno;
        close();
        return fail("Cannot open " + path, code);
    }
    // Replaced by a regular file meanwhile: that one is made anew.
    if (S_ISREG(opened.st_mode)) return create(path);
    int flags = ::fcntl(mFd, F_GETFL);
    if (flags < 0 || ::fcntl(mFd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int code = errno;
        close();
        return fail("Cannot open " + path, code);
    }
    return true;
}

bool OutputFile::append(const std::string& path) {
    close();
    mFd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (mFd < 0) return fail("Cannot open " + path, errno);
    struct stat info {};
    if (::fstat(mFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        int code = errno != 0 ? errno : EINVAL;
        close();
        return fail("Not a regular file: " + path, code);
    }
    return true;
}

bool OutputFile::write(const char* bytes, size_t length) {
    if (mFd < 0) return fail("Write to a closed file", EBADF);
    if (mBuffer.size() + length > kBufferBytes && !flush()) return false;
    if (length >= kBufferBytes) return writeThrough(bytes, length);
    if (mBuffer.capacity() < kBufferBytes) mBuffer.reserve(kBufferBytes);
    mBuffer.insert(mBuffer.end(), bytes, bytes + length);
    return true;
}

bool OutputFile::flush() {
    if (mFd < 0) return mBuffer.empty() || fail("Write to a closed file", EBADF);
    bool written = writeThrough(mBuffer.data(), mBuffer.size());
    mBuffer.clear();
    return written;
}

bool OutputFile::writeThrough(const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t written = ::write(mFd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail("Cannot write", errno);
        }
        if (written == 0) return fail("Cannot write", EIO);
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool OutputFile::truncate() {
    if (mFd < 0) return fail("Truncate a closed file", EBADF);
    mBuffer.clear();
    if (::ftruncate(mFd, 0) != 0 || ::lseek(mFd, 0, SEEK_SET) != 0) return fail("Cannot truncate", errno);
    return true;
}

bool OutputFile::sync() {
    if (mFd < 0) return fail("Sync a closed file", EBADF);
    if (!flush()) return false;
    if (::fdatasync(mFd) != 0) return fail("Cannot flush", errno);
    return true;
}

bool OutputFile::close() {
    if (mFd < 0) return true;
    bool flushed = flush();
    int fd = mFd;
    mFd = -1;
    if (::close(fd) != 0) return fail("Cannot close", errno);
    return flushed;
}

unsigned long long OutputFile::size() {
    struct stat info {};
    if (mFd < 0 || !flush() || ::fstat(mFd, &info) != 0) return 0;
    return static_cast<unsigned long long>(info.st_size);
}

std::optional<unsigned long long> OutputFile::freeBytes() const {
    if (mFd < 0) return std::nullopt;
    return freeBytesOf(mFd);
}

}  // namespace host
