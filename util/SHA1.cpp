/*
 * Hashes input of any length in blocks of 64 bytes, on the processor's SHA instructions or in
 * plain C++. Each update() first completes the partial block left in mBuffer, then hashes whole
 * blocks from the caller's memory and stores the rest, so mBuffer holds fewer than 64 bytes
 * between calls. mTransforms counts the blocks hashed, and final() derives the message length from
 * it before padding.
 */
#include "util/SHA1.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <istream>
#include <sstream>
#include <vector>

#include "util/SHA1Hardware.h"
#include "util/SafeFileBuffer.h"

namespace {


constexpr uint32_t kInitialDigest[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476,
                                        0xc3d2e1f0};

// On a little-endian machine the bytes 61 62 63 80 load as 0x80636261 and become 0x61626380.
uint32_t fromBigEndian(uint32_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap32(word);
#else
    return word;
#endif
}

// bits must be from 1 to 31: with 0 the right shift would be by 32, which is undefined for this
// type.
uint32_t rotateLeft(uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

// FIPS 180-4, 6.1.2, with the message schedule kept in a ring of 16 words.
void portableTransform(uint32_t digest[5], const uint32_t block[16]) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = block[i];
    uint32_t a = digest[0], b = digest[1], c = digest[2], d = digest[3], e = digest[4];
    for (int t = 0; t < 80; ++t) {
        if (t >= 16) {
            // Modulo 16 these slots are t-3, t-8, t-14 and t-16. For t = 16 they are 13, 8, 2 and
            // 0, and the result replaces slot 0, which no later round needs.
            w[t & 15] = rotateLeft(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
        }
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        uint32_t temp = rotateLeft(a, 5) + f + e + k + w[t & 15];
        e = d;
        d = c;
        c = rotateLeft(b, 30);
        b = a;
        a = temp;
    }
    digest[0] += a;
    digest[1] += b;
    digest[2] += c;
    digest[3] += d;
    digest[4] += e;
}

}  // namespace

SHA1::SHA1() : SHA1(Engine::Fastest) {}

// Fastest falls back to the portable code where the instructions are missing. The choice holds for
// the object's lifetime; reset() leaves it alone.
SHA1::SHA1(Engine engine)
    : mUseHardware(engine == Engine::Fastest && SHA1Hardware::isSupported()) {
    reset();
}

void SHA1::reset() {
    for (int i = 0; i < 5; ++i) mDigest[i] = kInitialDigest[i];
    mBuffer.clear();
    mTransforms = 0;
}

void SHA1::update(const std::string& s) { update(s.data(), s.size()); }

void SHA1::update(const char* bytes, size_t length) {
    // The blocks are hashed straight from memory; a partial block waits in
    // mBuffer for the next bytes.
    uint32_t block[kBlockWords];
    size_t offset = 0;
    if (!mBuffer.empty()) {
        // With 60 bytes waiting and 10 arriving, 4 complete the block and 6 go on to the code
        // below. If the input is too short to complete it, everything is now in mBuffer and the
        // call ends.
        offset = std::min(length, kBlockBytes - mBuffer.size());
        mBuffer.append(bytes, offset);
        if (mBuffer.size() < kBlockBytes) return;
        bytes_to_block(mBuffer.data(), block);
        transform(block);
        mBuffer.clear();
    }
    size_t blocks = (length - offset) / kBlockBytes;
    if (mUseHardware && blocks > 0) {
        SHA1Hardware::transformBlocks(mDigest, bytes + offset, blocks);
        // transformBlocks() bypasses transform(), so its blocks must be counted here or final()
        // would encode too short a length.
        mTransforms += blocks;
        offset += blocks * kBlockBytes;
    }
    for (; offset + kBlockBytes <= length; offset += kBlockBytes) {
        bytes_to_block(bytes + offset, block);
        transform(block);
    }
    mBuffer.assign(bytes + offset, length - offset);
}

void SHA1::update(std::istream& is) {
    // Large reads, each hashed from memory.
    std::vector<char> chunk(kChunkBytes);
    while (is) {
        is.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // A last read of zero bytes is harmless: update() then leaves the waiting bytes as they
        // are.
        update(chunk.data(), static_cast<size_t>(is.gcount()));
    }
}

std::string SHA1::final() {
    // Taken before padding, which changes mBuffer and runs further transforms. For "abc" it is (0
    // * 64 + 3) * 8 = 24.
    uint64_t totalBits = (mTransforms * kBlockBytes + mBuffer.size()) * 8;

    mBuffer += static_cast<char>(0x80);
    size_t noted = mBuffer.size();
    mBuffer.resize(kBlockBytes, '\0');

    uint32_t block[kBlockWords];
    bytes_to_block(mBuffer.data(), block);
    // The length takes bytes 56 to 63. An input tail of 55 bytes plus the 0x80 marker just fits
    // before it; a tail of 56 makes noted 57, so this block is hashed without the length and a
    // second one, zero but for the length, follows.
    if (noted > 56) {
        transform(block);
        for (size_t i = 0; i < kBlockWords - 2; ++i) block[i] = 0;
    }
    block[14] = static_cast<uint32_t>(totalBits >> 32);
    block[15] = static_cast<uint32_t>(totalBits);
    transform(block);

    std::string result;
    char word[9];
    for (uint32_t d : mDigest) {
        std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(d));
        result += word;
    }
    // Also drops the padding left in mBuffer.
    reset();
    return result;
}

std::string SHA1::from_file(const std::string& path) {
    // Never through a link, never a FIFO or device: those hash as empty.
    SafeFileBuffer file(host::SafeFile::open(path, host::SafeFile::Mode::Read));
    std::istream stream(&file);
    SHA1 checksum;
    checksum.update(stream);
    return checksum.final();
}

bool SHA1::hardwareAvailable() {
    return SHA1Hardware::isSupported();
}

void SHA1::bytes_to_block(const char* bytes, uint32_t block[kBlockWords]) {
    for (size_t i = 0; i < kBlockWords; ++i) {
        uint32_t word;
        // memcpy because bytes may point anywhere in the caller's buffer, without alignment for a
        // uint32_t.
        std::memcpy(&word, bytes + 4 * i, sizeof word);
        block[i] = fromBigEndian(word);
    }
}

void SHA1::transform(const uint32_t block[kBlockWords]) {
    if (mUseHardware)
        SHA1Hardware::transform(mDigest, block);
    else
        portableTransform(mDigest, block);
    ++mTransforms;
}

std::string sha1(const std::string& s) {
    SHA1 checksum;
    checksum.update(s);
    return checksum.final();
}
