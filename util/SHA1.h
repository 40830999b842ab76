#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

// SHA-1 of a byte string or of everything a stream yields, as 40 lower-case
// hexadecimal digits. Streams are read in pieces of 64 KiB; a stream that
// yields nothing hashes as the empty input. One object per thread; final()
// resets, so an object can hash one input after another.
class SHA1 {
public:
    // Which compression code runs. Fastest takes the processor's SHA
    // instructions when it has them; Portable is plain C++ everywhere.
    enum class Engine { Fastest, Portable };

    SHA1();
    explicit SHA1(Engine engine);

    void reset();
    void update(const std::string& s);
    void update(const char* bytes, size_t length);
    // Hashes until the stream fails; the bytes of the last, short read are
    // kept for the next update() or final().
    void update(std::istream& is);
    // Completes the hash, returns its text and resets.
    std::string final();

    // The hash of the file's bytes; of the empty input when it cannot be read.
    static std::string from_file(const std::string& path);
    // Whether this processor can run the SHA instruction path.
    static bool hardwareAvailable();

private:
    static constexpr size_t kBlockBytes = 64;
    static constexpr size_t kBlockWords = 16;
    static constexpr size_t kChunkBytes = 64 * 1024;

    // The 64 bytes as sixteen big-endian words.
    static void bytes_to_block(const char* bytes, uint32_t block[kBlockWords]);
    void transform(const uint32_t block[kBlockWords]);

    uint32_t mDigest[5];
    std::string mBuffer;
    uint64_t mTransforms;
    bool mUseHardware;
};

// The hex digest of s.
std::string sha1(const std::string& s);
