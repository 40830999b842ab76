#pragma once

#include <cstddef>
#include <string>

namespace host {

// A file in memory with no name in any folder, filled once and then sealed:
// from then on nobody (this process included) can write it, shrink it or
// grow it, so what maps it never sees its bytes change or its pages go. Given
// to a reader in this process by host::descriptorPath(descriptor()). Owns its
// descriptor; one thread at a time; failure by results.
class SealedMemoryFile {
public:
    // Not open.
    SealedMemoryFile() = default;
    ~SealedMemoryFile();
    SealedMemoryFile(SealedMemoryFile&& other) noexcept;
    SealedMemoryFile& operator=(SealedMemoryFile&& other) noexcept;
    SealedMemoryFile(const SealedMemoryFile&) = delete;
    SealedMemoryFile& operator=(const SealedMemoryFile&) = delete;

    // An empty one, named for the system's listings; not open when the
    // system cannot make one.
    static SealedMemoryFile create(const std::string& name);

    bool isOpen() const { return mFd >= 0; }
    int descriptor() const { return mFd; }
    // Appends the bytes; false once sealed or on failure.
    bool write(const char* bytes, size_t length);
    // Seals it as it is now; false when it cannot be sealed.
    bool seal();
    bool sealed() const { return mSealed; }

private:
    explicit SealedMemoryFile(int fd) : mFd(fd) {}

    int mFd = -1;
    bool mSealed = false;
};

}  // namespace host
