#include "util/SHA256.h"

#include <openssl/evp.h>

#include <fstream>
#include <vector>

struct SHA256::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

SHA256::SHA256() : mContext(std::make_unique<Context>()), mFailed(false) { reset(); }

SHA256::~SHA256() = default;

void SHA256::reset() {
    mFailed = !mContext->md || EVP_DigestInit_ex(mContext->md.get(), EVP_sha256(), nullptr) != 1;
}

void SHA256::update(const char* bytes, size_t length) {
    if (mFailed || length == 0) return;
    if (EVP_DigestUpdate(mContext->md.get(), bytes, length) != 1) mFailed = true;
}

std::string SHA256::final() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    bool ok = !mFailed && EVP_DigestFinal_ex(mContext->md.get(), digest, &size) == 1;
    reset();
    if (!ok) return "";
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0xf];
    }
    return text;
}

std::string SHA256::fromFile(const std::string& path) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) return "";
    SHA256 hash;
    std::vector<char> buffer(1 << 16);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hash.update(buffer.data(), static_cast<size_t>(file.gcount()));
    }
    if (file.bad()) return "";
    return hash.final();
}

std::string sha256(const std::string& s) {
    SHA256 hash;
    hash.update(s);
    return hash.final();
}
