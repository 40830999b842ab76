#pragma once

#include <string>

// A file's size, SHA-1 and SHA-256 (lower-case hexadecimal), read in one
// pass. Stateless; reports by its result.
struct FileDigest {
    unsigned long long size = 0;
    std::string sha1;
    std::string sha256;

    // False, with error naming the file, when it cannot be read.
    static bool of(const std::string& path, FileDigest& digest, std::string& error);
    // The same of bytes in memory.
    static FileDigest ofBytes(const std::string& bytes);
};
