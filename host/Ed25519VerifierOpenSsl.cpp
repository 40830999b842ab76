/*
 * Checks Ed25519 signatures with function pointers taken from a crypto library that is opened on
 * first use. Every public call except a verify() with wrong sizes goes through crypto(), which
 * fills one shared table once and returns it read-only afterwards. verify() then runs its checks
 * in a fixed order: sizes, availability, the key's curve point, and last the signature itself.
 */
#include "host/Ed25519Verifier.h"

#include <memory>
#include <mutex>

#include <openssl/evp.h>
#include <sodium.h>

#include "host/DynamicLibrary.h"

namespace host {

namespace {

// The EVP calls a check needs, resolved from the crypto library that libcurl
// also speaks through (so the process holds one copy of it).
struct Crypto {
    // decltype takes the types from the OpenSSL header without calling the functions, so these
    // pointers add no link-time need for the library.
    decltype(&::EVP_PKEY_new_raw_public_key) newRawPublicKey = nullptr;
    decltype(&::EVP_PKEY_free) freeKey = nullptr;
    decltype(&::EVP_MD_CTX_new) newContext = nullptr;
    decltype(&::EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&::EVP_DigestVerifyInit) verifyInit = nullptr;
    decltype(&::EVP_DigestVerify) verify = nullptr;
    // libsodium is ready for its point validation.
    bool sodiumReady = false;
    // Stays empty when everything loaded; otherwise it holds the reason given by
    // unavailableReason().
    std::string error;

    bool complete() const {
        return newRawPublicKey && freeKey && newContext && freeContext && verifyInit && verify && sodiumReady;
    }
};

// Looks up one call and stores it with the type of its table field. Only the first missing name is
// recorded, so later misses do not overwrite it.
template <typename T>
void resolve(DynamicLibrary& library, const char* file, T& call, const char* name, std::string& error) {
    call = reinterpret_cast<T>(library.symbol(name));
    if (!call && error.empty()) error = std::string(file) + " lacks " + name;
}

const Crypto& crypto() {
    static std::once_flag once;
    static Crypto loaded;
    // Concurrent first callers wait here until the table is filled. A failed load is not tried
    // again, since the lambda returns normally and the flag counts as done.
    std::call_once(once, [] {
        // sodium_init() returns 0 on the first success and 1 when already initialised; only a
        // negative value is a failure.
        loaded.sodiumReady = sodium_init() >= 0;
        if (!loaded.sodiumReady) loaded.error = "libsodium cannot be initialised";
        // The local object closes its handle when the lambda ends. Passing true keeps the library
        // mapped, and the stored pointers depend on that.
        DynamicLibrary library(ORVANTA_CRYPTO_LIBRARY, true);
        if (!library.isOpen()) {
            loaded.error = library.error();
            return;
        }
        const char* file = ORVANTA_CRYPTO_LIBRARY;
        resolve(library, file, loaded.newRawPublicKey, "EVP_PKEY_new_raw_public_key", loaded.error);
        resolve(library, file, loaded.freeKey, "EVP_PKEY_free", loaded.error);
        resolve(library, file, loaded.newContext, "EVP_MD_CTX_new", loaded.error);
        resolve(library, file, loaded.freeContext, "EVP_MD_CTX_free", loaded.error);
        resolve(library, file, loaded.verifyInit, "EVP_DigestVerifyInit", loaded.error);
        resolve(library, file, loaded.verify, "EVP_DigestVerify", loaded.error);
    });
    return loaded;
}

}  // namespace

Ed25519Verifier::Result Ed25519Verifier::verify(const std::string& publicKey,
                                                const std::string& message,
                                                const std::string& signature) {
    // The sizes come first because the point check below takes a bare pointer and reads 32 bytes
    // from it.
    if (publicKey.size() != 32 || signature.size() != 64) return Result::BadInput;
    const Crypto& c = crypto();
    if (!c.complete()) return Result::Unavailable;
    if (crypto_core_ed25519_is_valid_point(reinterpret_cast<const unsigned char*>(publicKey.data())) != 1)
        return Result::WeakKey;

    std::unique_ptr<EVP_PKEY, decltype(c.freeKey)> key(
        c.newRawPublicKey(EVP_PKEY_ED25519, nullptr,
                          reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()),
        c.freeKey);
    if (!key) return Result::BadInput;
    // Declared after the key, so the context is freed before the key it was set up with.
    std::unique_ptr<EVP_MD_CTX, decltype(c.freeContext)> context(c.newContext(), c.freeContext);
    if (!context) return Result::Unavailable;
    // Ed25519 is a one-shot scheme: no digest is named, the whole message is
    // passed at once.
    if (c.verifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return Result::Unavailable;
    // The call gives 1 for a match, 0 for a mismatch and possibly other values for errors;
    // anything but 1 counts as Invalid.
    int verified = c.verify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return verified == 1 ? Result::Valid : Result::Invalid;
}

bool Ed25519Verifier::isValidKey(const std::string& publicKey) {
    const Crypto& c = crypto();
    // The && order matters: the size and the readiness of libsodium are settled before the point
    // check reads the bytes.
    return publicKey.size() == 32 && c.complete() &&
           crypto_core_ed25519_is_valid_point(reinterpret_cast<const unsigned char*>(publicKey.data())) == 1;
}

bool Ed25519Verifier::prepare() { return crypto().complete(); }

std::string Ed25519Verifier::unavailableReason() { return crypto().error; }

}  // namespace host
