/*
 * Makes, loads and uses an Ed25519 key through OpenSSL's EVP interface. generate and load fill the
 * caller's key only as their last step, so a failure leaves the key it held before.
 * publicKeyBase64 and sign work on that key and report failure when there is none.
 */
#include "release/SigningKey.h"


#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "host/PrivateFile.h"
#include "host/SafeFile.h"
#include "util/Base64.h"

namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

void freeKey(EVP_PKEY* key) { EVP_PKEY_free(key); }

// Never asks for a passphrase: an encrypted key file is refused, not prompted for.
int noPassphrase(char*, int, int, void*) { return 0; }

}  // namespace

SigningKey::SigningKey() : mKey(nullptr, &freeKey) {}
SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

bool SigningKey::generate(const std::string& path, SigningKey& key, std::string& error) {
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> made(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                        &freeKey);
    // The PEM text is built in memory first, so that the file is created by createPrivateFile and
    // not by OpenSSL. The null cipher leaves the text unencrypted, which load requires.
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!made || !bio ||
        PEM_write_bio_PKCS8PrivateKey(bio.get(), made.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        error = "cannot make an Ed25519 key";
        return false;
    }
    char* data = nullptr;
    // The pointer leads into memory the BIO owns, so the text is copied out while the BIO is
    // alive.
    long length = BIO_get_mem_data(bio.get(), &data);
    std::string pem(data, static_cast<size_t>(length));
    std::string why;
    bool written = host::createPrivateFile(path, pem, why);
    // The PEM text is a secret: wipe the copies this function made.
    OPENSSL_cleanse(&pem[0], pem.size());
    if (!written) {
        error = "cannot write the key file " + path + ": " + why;
        return false;
    }
    key.mKey = std::move(made);
    return true;
}

bool SigningKey::load(const std::string& path, SigningKey& key, std::string& error) {
    std::string pem;
    // The size limit also keeps the cast of the length to int below within range.
    const host::SafeFile::Status status = host::readSafeFile(path, kMaxKeyFileBytes, pem);
    if (status != host::SafeFile::Status::Ok) {
        error = "cannot read the key file " + path + ": it is " + host::describe(status) +
                (status == host::SafeFile::Status::TooLarge ? " (a key file holds at most 64 KiB)" : "");
        return false;
    }
    // This BIO reads straight from pem without copying it, so pem may be wiped only after the key
    // has been parsed.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> read(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &noPassphrase, nullptr) : nullptr, &freeKey);
    OPENSSL_cleanse(&pem[0], pem.size());
    if (!read) {
        error = path + " holds no unencrypted private key in PEM form";
        return false;
    }
    // The PEM reader accepts other kinds of key too, such as RSA, whose signatures would not fit
    // the fixed sizes used here.
    if (EVP_PKEY_get_base_id(read.get()) != EVP_PKEY_ED25519) {
        error = path + " holds a key that is not an Ed25519 key";
        return false;
    }
    key.mKey = std::move(read);
    return true;
}

std::string SigningKey::publicKeyBase64() const {
    // The length goes in as the room available and comes back as the bytes written. 32 bytes give
    // 44 Base64 characters; without a key the result is an empty string.
    std::string raw(32, '\0');
    size_t length = raw.size();
    if (!mKey ||
        EVP_PKEY_get_raw_public_key(mKey.get(), reinterpret_cast<unsigned char*>(&raw[0]), &length) != 1 ||
        length != 32)
        return "";
    return Base64::encode(raw);
}

bool SigningKey::sign(const std::string& bytes, std::string& signature, std::string& error) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string out(64, '\0');
    size_t length = out.size();
    if (!mKey || !context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, mKey.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(&out[0]), &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
        length != 64) {
        error = "cannot sign with the key";
        return false;
    }
    signature = out;
    return true;
}
