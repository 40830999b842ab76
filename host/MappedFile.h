#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// A regular file mapped read-only into memory, opened under the safe-file
// rule (SafeFile: no link followed, only a regular file). Pages are read
// from the disk as they are touched and count as the file's, not as the
// process's own memory; nothing is copied. The file must not be shortened
// while mapped (its owner holds the folder's lock). Owns the mapping; one
// thread at a time; failure by result, with the reason in error().
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the file at path; false when it cannot be opened or mapped, or
    // holds more than maxBytes. An empty file maps to no bytes.
    bool open(const std::string& path, uint64_t maxBytes);
    void close();

    bool isOpen() const { return mOpen; }
    const char* data() const { return mData; }
    uint64_t size() const { return mSize; }
    // Tells the system the bytes are read once, from start to end.
    void adviseSequential() const;
    const std::string& error() const { return mError; }

private:
    const char* mData = nullptr;
    uint64_t mSize = 0;
    bool mOpen = false;
    std::string mError;
};

}  // namespace host
