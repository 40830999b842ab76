#pragma once

#include <functional>
#include <string>

// Compresses a file into the LZMA-alone format, as "xz --format=lzma" makes
// it (liblzma, its default preset 6), and decompresses one again for
// checks. Stateless; reports by its result with an error text.
class LzmaCompressor {
public:
    // progress: called now and then with the bytes read so far.
    static bool compress(const std::string& source, const std::string& destination, std::string& error,
                         const std::function<void(unsigned long long)>& progress = {});
    // Calls sink with the decompressed bytes, piece by piece (at most 1 MiB
    // at a time); false when the file is not a whole LZMA-alone stream, or
    // at once when sink returns false (nothing more is decoded).
    static bool decompress(const std::string& source, const std::function<bool(const char*, size_t)>& sink,
                           std::string& error);
};
