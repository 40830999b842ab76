/*
 * Hashes with OpenSSL's EVP_Digest, which is looked up by name on first use, and spells the 32
 * result bytes as hexadecimal.
 */
#include "host/ContentDigest.h"

#include <mutex>

#include <openssl/evp.h>

#include "host/DynamicLibrary.h"

namespace host {

namespace {

struct Calls {
    decltype(&::EVP_Digest) digest = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;
};

const Calls& calls() {
    static std::once_flag once;
    static Calls loaded;
    // Concurrent first callers wait here until the lookup is over. A failed load counts as done
    // too: the pointers stay null and every later digest fails without another try.
    std::call_once(once, [] {
        // The pointers are used after this local object is gone, so the library is told to stay
        // loaded.
        DynamicLibrary library(ORVANTA_CRYPTO_LIBRARY, true);
        if (!library.isOpen()) return;
        loaded.digest = reinterpret_cast<decltype(loaded.digest)>(library.symbol("EVP_Digest"));
        loaded.sha256 = reinterpret_cast<decltype(loaded.sha256)>(library.symbol("EVP_sha256"));
    });
    return loaded;
}

}  // namespace

bool sha256Hex(const std::string& bytes, std::string& hex) {
    const Calls& c = calls();
    if (c.digest == nullptr || c.sha256 == nullptr) return false;
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (c.digest(bytes.data(), bytes.size(), value, &length, c.sha256(), nullptr) != 1 || length != 32)
        return false;
    static const char kDigits[] = "0123456789abcdef";
    hex.clear();
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xba becomes "b", then "a".
        hex.push_back(kDigits[value[i] >> 4]);
        hex.push_back(kDigits[value[i] & 15]);
    }
    return true;
}

}  // namespace host
