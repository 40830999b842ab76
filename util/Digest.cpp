/*
 * Feeds bytes to an OpenSSL digest context that is reused from one input to the next. mFailed
 * remembers an error in any step until reset() starts again, so final() gives empty text instead
 * of a hash over part of the input.
 */
#include "util/Digest.h"

#include <openssl/evp.h>

#include <vector>

#include "host/SafeFile.h"
#include "util/ByteCoding.h"

struct Digest::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Digest::Digest(Kind kind) : mContext(std::make_unique<Context>()), mKind(kind), mFailed(false) { reset(); }

Digest::~Digest() = default;

void Digest::reset() {
    const EVP_MD* md = mKind == Kind::SHA1 ? EVP_sha1() : EVP_sha256();
    mFailed = !mContext->md || EVP_DigestInit_ex(mContext->md.get(), md, nullptr) != 1;
}

void Digest::update(const char* bytes, size_t length) {
    if (mFailed || length == 0) return;
    if (EVP_DigestUpdate(mContext->md.get(), bytes, length) != 1) mFailed = true;
}

std::string Digest::final() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    bool ok = !mFailed && EVP_DigestFinal_ex(mContext->md.get(), digest, &size) == 1;
    // Runs after failures too, leaving the object ready for new input; ok is taken first because
    // reset() overwrites mFailed.
    reset();
    if (!ok) return "";
    return ByteCoding::hex(digest, size);
}

std::string Digest::ofFile(Kind kind, const std::string& path) {
    // Never through a link, never a FIFO or device.
    host::SafeFile file = host::SafeFile::open(path, host::SafeFile::Mode::Read);
    if (!file.isOpen()) return "";
    Digest hash(kind);
    std::vector<char> buffer(1 << 16);
    while (true) {
        const long long got = file.read(buffer.data(), buffer.size());
        // A read error part way discards the hash so far, so a prefix of the file never passes for
        // the whole.
        if (got < 0) return "";
        if (got == 0) return hash.final();
        hash.update(buffer.data(), static_cast<size_t>(got));
    }
}
