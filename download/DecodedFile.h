#pragma once

#include <string>

// What decoding a download while it arrived made: whether the decoded file
// is whole, and its hashes, taken as its bytes were written (empty when it
// is not whole; the SHA-256 also when the decoder does not compute it).
struct DecodedFile {
    bool whole = false;
    std::string sha1;
    std::string sha256;
};
