#pragma once

#include <cstddef>
#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

// A publisher's Ed25519 signing key, kept in a PKCS#8 PEM file that only its
// owner may read. The private half is never printed or logged. Move-only;
// one thread at a time; reports by results with an error text.
class SigningKey {
public:
    // Makes a new key pair and writes the private key to a new file with
    // mode 0600; an existing file is never overwritten.
    static bool generate(const std::string& path, SigningKey& key, std::string& error);
    static const size_t kMaxKeyFileBytes = 64 * 1024;

    // Reads an Ed25519 private key from a PEM file: a regular file (no link
    // followed, a FIFO refused without waiting) of at most 64 KiB.
    static bool load(const std::string& path, SigningKey& key, std::string& error);

    SigningKey();
    ~SigningKey();
    SigningKey(SigningKey&&) noexcept;
    SigningKey& operator=(SigningKey&&) noexcept;

    // Base64 of the public key's 32 raw bytes, as ORVANTA_MANIFEST_KEYS takes it.
    std::string publicKeyBase64() const;
    // The 64-byte Ed25519 signature over the bytes.
    bool sign(const std::string& bytes, std::string& signature, std::string& error) const;

private:
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> mKey;
};
