#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of bytes fed in pieces (zlib's, the zip format's checksum).
// A value; one thread at a time.
class Crc32 {
public:
    void update(const char* bytes, size_t length);
    uint32_t value() const { return mValue; }

private:
    uint32_t mValue = 0;
};
