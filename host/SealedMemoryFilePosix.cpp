/*
 * Wraps a Linux memfd whose life runs from create() through write() calls to one seal(), with mFd
 * at -1 meaning not open and mSealed refusing later writes.
 */
#include "host/SealedMemoryFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace host {

SealedMemoryFile::~SealedMemoryFile() {
    if (mFd >= 0) ::close(mFd);
}

// The source is left at -1, so its destructor closes nothing.
SealedMemoryFile::SealedMemoryFile(SealedMemoryFile&& other) noexcept
    : mFd(std::exchange(other.mFd, -1)), mSealed(std::exchange(other.mSealed, false)) {}

SealedMemoryFile& SealedMemoryFile::operator=(SealedMemoryFile&& other) noexcept {
    if (this != &other) {
        if (mFd >= 0) ::close(mFd);
        mFd = std::exchange(other.mFd, -1);
        mSealed = std::exchange(other.mSealed, false);
    }
    return *this;
}

SealedMemoryFile SealedMemoryFile::create(const std::string& name) {
    // Without MFD_ALLOW_SEALING, seal() would fail; a failed call gives -1, the not-open state.
    return SealedMemoryFile(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
}

bool SealedMemoryFile::write(const char* bytes, size_t length) {
    if (mFd < 0 || mSealed) return false;
    while (length > 0) {
        const ssize_t written = ::write(mFd, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        // Zero counts as failure, since retrying could loop forever; bytes already written stay.
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool SealedMemoryFile::seal() {
    if (mFd < 0) return false;
    // F_SEAL_WRITE is refused while a writable shared mapping exists.
    if (!mSealed) mSealed = ::fcntl(mFd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
    return mSealed;
}

}  // namespace host
