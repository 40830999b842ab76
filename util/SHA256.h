#pragma once

#include <string>

#include "util/Digest.h"

// SHA-256 of bytes fed in pieces, as 64 lower-case hexadecimal digits; see
// Digest for the contract.
class SHA256 : public Digest {
public:
    SHA256() : Digest(Kind::SHA256) {}

    // The hash of the file's bytes; empty when it cannot be read.
    static std::string fromFile(const std::string& path) { return ofFile(Kind::SHA256, path); }
};

// The hex digest of s.
std::string sha256(const std::string& s);
