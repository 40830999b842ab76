/*
 * Implements a buffered file writer on a plain descriptor. The opening methods first close what
 * was open, then leave the descriptor in mFd, where -1 means closed. Bytes gather in mBuffer and
 * reach the file through writeThrough(), and failures that carry a system code are recorded by
 * fail().
 */
#include "host/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/DiskSpace.h"
#include "host/SafeFile.h"

namespace host {

OutputFile::~OutputFile() { close(); }

// Returns false in every case, so a caller can record the reason and return in one statement.
bool OutputFile::fail(const std::string& what, int code) {
    mError = what + ": " + std::strerror(code);
    mDiskFull = code == ENOSPC || code == EDQUOT || code == EFBIG;
    return false;
}

bool OutputFile::adopt(SafeFile file) {
    if (!file.isOpen()) {
        mError = file.error();
        mDiskFull = false;
        return false;
    }
    mFd = file.release();
    return true;
}

bool OutputFile::create(const std::string& path) {
    close();
    // A link is removed itself, a FIFO, device or socket unopened; a folder
    // stays and the create fails.
    return adopt(SafeFile::replace(path, 0644));
}

bool OutputFile::overwrite(const std::string& path) {
    close();
    struct stat info {};
    // A link to a device is not a device to lstat, so it goes to create() and is replaced.
    if (::lstat(path.c_str(), &info) != 0 || (!S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode)))
        return create(path);
    // O_NONBLOCK: a fifo without a reader fails instead of waiting for one.
    mFd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (mFd < 0) return fail("Cannot open " + path, errno);
    struct stat opened {};
    if (::fstat(mFd, &opened) != 0) {
        // Saved first, because close() may change errno.
        int code = errno;
        close();
        return fail("Cannot open " + path, code);
    }
    // Replaced by a regular file, a FIFO or a socket meanwhile: made anew.
    if (!S_ISCHR(opened.st_mode) && !S_ISBLK(opened.st_mode)) return create(path);
    // Non-blocking mode was wanted only for the open; later writes should wait for the device.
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
    return adopt(SafeFile::open(path, SafeFile::Mode::Append));
}

bool OutputFile::write(const char* bytes, size_t length) {
    if (mFd < 0) return fail("Write to a closed file", EBADF);
    // Buffered bytes go out first to keep the order. With 200 KiB waiting, another 100 KiB would
    // exceed 256, so the 200 are written and the 100 buffered.
    if (mBuffer.size() + length > kBufferBytes && !flush()) return false;
    if (length >= kBufferBytes) return writeThrough(bytes, length);
    if (mBuffer.capacity() < kBufferBytes) mBuffer.reserve(kBufferBytes);
    mBuffer.insert(mBuffer.end(), bytes, bytes + length);
    return true;
}

bool OutputFile::flush() {
    if (mFd < 0) return mBuffer.empty() || fail("Write to a closed file", EBADF);
    bool written = writeThrough(mBuffer.data(), mBuffer.size());
    // Cleared after a failure too, so a later flush cannot write the same bytes twice.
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
        // Treated as an error, since retrying without progress could loop forever.
        if (written == 0) return fail("Cannot write", EIO);
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool OutputFile::truncate() {
    if (mFd < 0) return fail("Truncate a closed file", EBADF);
    mBuffer.clear();
    // ftruncate leaves the file position alone; without the seek, the next write could leave a gap
    // of zeros at the start.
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
    // Reset before the call, so that the descriptor is never closed twice, even if closing fails.
    mFd = -1;
    if (::close(fd) != 0) return fail("Cannot close", errno);
    return flushed;
}

unsigned long long OutputFile::size() {
    struct stat info {};
    // Flushing first makes the size include buffered bytes. A failure also gives 0.
    if (mFd < 0 || !flush() || ::fstat(mFd, &info) != 0) return 0;
    return static_cast<unsigned long long>(info.st_size);
}

std::optional<unsigned long long> OutputFile::freeBytes() const {
    if (mFd < 0) return std::nullopt;
    return freeBytesOf(mFd);
}

}  // namespace host
