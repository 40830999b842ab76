#pragma once

#include <cstddef>
#include <cstdint>

// The SHA-1 compression function on the processor's SHA instructions.
// transform() may only run where isSupported() answered true.
class SHA1Hardware {
public:
    static bool isSupported();
    // One block of sixteen message words (already decoded big-endian) into
    // the five digest words.
    static void transform(uint32_t digest[5], const uint32_t block[16]);
    // Consecutive 64-byte blocks of message bytes, as they come.
    static void transformBlocks(uint32_t digest[5], const char* bytes, size_t blocks);
};
