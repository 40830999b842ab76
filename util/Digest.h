#pragma once

#include <cstddef>
#include <memory>
#include <string>

// A message digest of bytes fed in pieces, as lower-case hexadecimal
// digits, computed by OpenSSL (with the processor's hash instructions where
// it has them). One object per thread; final() resets, so an object can
// hash one input after another. A digest that OpenSSL cannot give (out of
// memory) is the empty text, which matches no expected hash.
class Digest {
public:
    enum class Kind { SHA1, SHA256 };

    explicit Digest(Kind kind);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void reset();
    void update(const char* bytes, size_t length);
    void update(const std::string& bytes) { update(bytes.data(), bytes.size()); }
    // Completes the hash, returns its text and resets.
    std::string final();

    // The hash of the file's bytes; empty when it cannot be read.
    static std::string ofFile(Kind kind, const std::string& path);

private:
    struct Context;
    std::unique_ptr<Context> mContext;
    Kind mKind;
    bool mFailed;
};
