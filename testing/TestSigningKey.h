#pragma once

#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace testing_support {

// An Ed25519 key pair made when the object is built, for tests that sign
// manifests as a publisher would. Never written anywhere unless asked.
class TestSigningKey {
public:
    TestSigningKey();
    // The key pair of this 32-byte private seed: the same keys and
    // signatures in every process (for fuzz targets, whose runs must repeat).
    explicit TestSigningKey(const std::string& seed);
    ~TestSigningKey();
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;

    // The public key's 32 raw bytes; empty when the key could not be made.
    std::string publicKey() const;
    // Base64 of the public key's 32 raw bytes.
    std::string publicKeyBase64() const;
    // The 64-byte signature over the bytes.
    std::string sign(const std::string& bytes) const;
    // Base64 of sign(bytes), as a signature file holds it (with a line feed).
    std::string signatureFile(const std::string& bytes) const;
    // The private key as PKCS#8 PEM.
    std::string privateKeyPem() const;

private:
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> mKey;
};

}  // namespace testing_support
