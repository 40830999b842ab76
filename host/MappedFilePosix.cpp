/*
 * Maps a whole file read-only through a descriptor from SafeFile, and keeps the address and length
 * until close() unmaps them.
 */
#include "host/MappedFile.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>

#include "host/SafeFile.h"

namespace host {

MappedFile::~MappedFile() { close(); }

// Clears the fields after unmapping, so a second call, or the destructor after it, does nothing.
void MappedFile::close() {
    if (mData != nullptr) ::munmap(const_cast<char*>(mData), static_cast<size_t>(mSize));
    mData = nullptr;
    mSize = 0;
    mOpen = false;
}

bool MappedFile::open(const std::string& path, uint64_t maxBytes) {
    // Drops any earlier mapping first: pointers from data() end here, even if this open then
    // fails.
    close();
    SafeFile file = SafeFile::open(path, SafeFile::Mode::Read);
    if (!file.isOpen()) {
        mError = file.error();
        return false;
    }
    const uint64_t size = file.size();
    if (size > maxBytes) {
        mError = path + " holds " + std::to_string(size) + " bytes, more than " + std::to_string(maxBytes);
        return false;
    }
    // mmap refuses a length of zero, so an empty file is open with null data.
    if (size > 0) {
        void* data = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, file.descriptor(), 0);
        if (data == MAP_FAILED) {
            mError = "cannot map " + path + ": " + std::strerror(errno);
            return false;
        }
        // The mapping stays valid once the descriptor is closed.
        mData = static_cast<const char*>(data);
    }
    mSize = size;
    mOpen = true;
    return true;
}

void MappedFile::adviseSequential() const {
    if (mData != nullptr) ::madvise(const_cast<char*>(mData), static_cast<size_t>(mSize), MADV_SEQUENTIAL);
}

}  // namespace host
