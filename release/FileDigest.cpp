/*
 * Computes a file's or a byte string's size, SHA-1 and SHA-256 by feeding each piece to two
 * OpenSSL contexts at once. A failure in set-up or update is kept in one flag, which finish()
 * reads, so the loops need no checks of their own. Data must be complete before finish(), which
 * closes both contexts.
 */
#include "release/FileDigest.h"

#include <fstream>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace {

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// High half of the byte first: 0xAF gives 10, then 15, so "af". A 20-byte SHA-1 becomes 40 digits.
std::string hex(const unsigned char* bytes, unsigned int length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// Both hashes over everything the reader yields.
class TwoHashes {
public:
    TwoHashes() : mSha1(EVP_MD_CTX_new(), &EVP_MD_CTX_free), mSha256(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        mOk = mSha1 && mSha256 && EVP_DigestInit_ex(mSha1.get(), EVP_sha1(), nullptr) == 1 &&
              EVP_DigestInit_ex(mSha256.get(), EVP_sha256(), nullptr) == 1;
    }
    void update(const char* data, size_t length) {
        mOk = mOk && EVP_DigestUpdate(mSha1.get(), data, length) == 1 &&
              EVP_DigestUpdate(mSha256.get(), data, length) == 1;
    }
    bool finish(FileDigest& digest) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!mOk || EVP_DigestFinal_ex(mSha1.get(), out, &length) != 1) return false;
        digest.sha1 = hex(out, length);
        if (EVP_DigestFinal_ex(mSha256.get(), out, &length) != 1) return false;
        digest.sha256 = hex(out, length);
        return true;
    }

private:
    Context mSha1;
    Context mSha256;
    bool mOk = false;
};

}  // namespace

bool FileDigest::of(const std::string& path, FileDigest& digest, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        error = "cannot read " + path;
        return false;
    }
    TwoHashes hashes;
    std::vector<char> buffer(1 << 20);
    // Filled apart from digest, so a failed read leaves the caller's value as it was.
    FileDigest result;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last short read sets the stream's fail state yet still delivers bytes, so gcount()
        // decides, not the stream. An empty file leaves here at once with size 0.
        std::streamsize got = in.gcount();
        if (got <= 0) break;
        hashes.update(buffer.data(), static_cast<size_t>(got));
        result.size += static_cast<unsigned long long>(got);
    }
    if (in.bad() || !hashes.finish(result)) {
        error = "cannot read " + path;
        return false;
    }
    digest = result;
    return true;
}

FileDigest FileDigest::ofBytes(const std::string& bytes) {
    TwoHashes hashes;
    hashes.update(bytes.data(), bytes.size());
    FileDigest result;
    result.size = bytes.size();
    hashes.finish(result);
    return result;
}
