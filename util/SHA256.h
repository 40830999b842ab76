#pragma once

#include <cstddef>
#include <memory>
#include <string>

// SHA-256 of bytes fed in pieces, as 64 lower-case hexadecimal digits,
// computed by OpenSSL. One object per thread; final() resets, so an object
// can hash one input after another. A digest that OpenSSL cannot give
// (out of memory) is the empty text, which matches no expected hash.
class SHA256 {
public:
    SHA256();
    ~SHA256();
    SHA256(const SHA256&) = delete;
    SHA256& operator=(const SHA256&) = delete;

    void reset();
    void update(const char* bytes, size_t length);
    void update(const std::string& bytes) { update(bytes.data(), bytes.size()); }
    // Completes the hash, returns its text and resets.
    std::string final();

    // The hash of the file's bytes; empty when it cannot be read.
    static std::string fromFile(const std::string& path);

private:
    struct Context;
    std::unique_ptr<Context> mContext;
    bool mFailed;
};

// The hex digest of s.
std::string sha256(const std::string& s);
