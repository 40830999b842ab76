/*
 * Holds one OpenSSL Ed25519 key in mKey, generated or built from a seed, and derives its raw,
 * Base64 and PEM forms and its signatures. A failed creation leaves mKey null; publicKey(), sign()
 * and privateKeyPem() test for that before using it and return empty text on failure. The Base64
 * methods encode what the raw ones return.
 */
#include "testing/TestSigningKey.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "util/Base64.h"

namespace testing_support {

TestSigningKey::TestSigningKey()
    : mKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}

// OpenSSL accepts exactly 32 bytes for an Ed25519 seed; with another length the key stays null.
TestSigningKey::TestSigningKey(const std::string& seed)
    : mKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(seed.data()), seed.size()),
           &EVP_PKEY_free) {}

TestSigningKey::~TestSigningKey() = default;

std::string TestSigningKey::publicKey() const {
    std::string raw(32, '\0');
    size_t length = raw.size();
    if (!mKey ||
        EVP_PKEY_get_raw_public_key(mKey.get(), reinterpret_cast<unsigned char*>(&raw[0]), &length) != 1)
        return "";
    raw.resize(length);
    return raw;
}

std::string TestSigningKey::publicKeyBase64() const {
    const std::string raw = publicKey();
    return raw.empty() ? "" : Base64::encode(raw);
}

std::string TestSigningKey::sign(const std::string& bytes) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    size_t length = signature.size();
    // The digest argument stays null because Ed25519 does its own hashing, and the message goes
    // through one EVP_DigestSign call because OpenSSL offers no piecewise signing for it.
    if (!mKey || !context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, mKey.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(&signature[0]), &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
        return "";
    return signature;
}

std::string TestSigningKey::signatureFile(const std::string& bytes) const {
    return Base64::encode(sign(bytes)) + "\n";
}

std::string TestSigningKey::privateKeyPem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!mKey || !bio ||
        PEM_write_bio_PrivateKey(bio.get(), mKey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return "";
    // The BIO owns this memory, so the text is copied out before bio is released on return.
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

}  // namespace testing_support
