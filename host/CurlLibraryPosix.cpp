/*
 * Fills CurlLibrary's table of function pointers by looking up each name in a library opened at
 * run time, then initialises libcurl for the process. All of this happens in the constructor of
 * one static object, which the first get() creates. A missing libcurl call or a failed global
 * initialisation makes get() return null. The OpenSSL table is optional: without it get() still
 * succeeds, and only openSsl stays null.
 */
#include "host/CurlLibrary.h"

#include <cstdint>
#include <cstring>

#include "host/DynamicLibrary.h"

namespace host {

namespace {

// Looks up each call by name; remembers whether all were found.
class Resolver {
public:
    explicit Resolver(DynamicLibrary& library) : mLibrary(library) {}

    // The pointer type comes from the table's field, so the cast always matches the declared
    // signature. A missing name does not stop the lookups, it only clears the flag.
    template <typename Function>
    void operator()(Function& target, const char* name) {
        target = reinterpret_cast<Function>(mLibrary.symbol(name));
        if (target == nullptr) mComplete = false;
    }
    bool complete() const { return mComplete; }

private:
    DynamicLibrary& mLibrary;
    // Never goes back to true, which is why the OpenSSL names get a Resolver of their own: one of
    // them missing must not count against libcurl's.
    bool mComplete = true;
};

// OPENSSL_INIT_NO_ATEXIT of OpenSSL 3.
constexpr uint64_t kOpenSslNoAtExit = 0x00080000L;

// Must not be copied or moved, since calls.openSsl points at the openSsl member of the same
// object.
struct Loaded {
    DynamicLibrary library{ORVANTA_CURL_LIBRARY, true};
    CurlLibrary calls{};
    CurlLibrary::OpenSsl openSsl{};
    bool complete = false;

    Loaded() {
        if (!library.isOpen()) return;
        Resolver resolve(library);
        resolve(calls.global_init, "curl_global_init");
        resolve(calls.version_info, "curl_version_info");
        resolve(calls.easy_init, "curl_easy_init");
        resolve(calls.easy_cleanup, "curl_easy_cleanup");
        resolve(calls.easy_setopt, "curl_easy_setopt");
        resolve(calls.easy_getinfo, "curl_easy_getinfo");
        resolve(calls.easy_strerror, "curl_easy_strerror");
        resolve(calls.multi_init, "curl_multi_init");
        resolve(calls.multi_cleanup, "curl_multi_cleanup");
        resolve(calls.multi_add_handle, "curl_multi_add_handle");
        resolve(calls.multi_remove_handle, "curl_multi_remove_handle");
        resolve(calls.multi_perform, "curl_multi_perform");
        resolve(calls.multi_info_read, "curl_multi_info_read");
        resolve(calls.multi_poll, "curl_multi_poll");
        resolve(calls.multi_wakeup, "curl_multi_wakeup");
        resolve(calls.slist_append, "curl_slist_append");
        resolve(calls.slist_free_all, "curl_slist_free_all");
        resolve(calls.url, "curl_url");
        resolve(calls.url_cleanup, "curl_url_cleanup");
        resolve(calls.url_set, "curl_url_set");
        resolve(calls.url_get, "curl_url_get");
        resolve(calls.free, "curl_free");
        // The steps below call through the table, so none of them may run with a null pointer in
        // it.
        if (!resolve.complete()) return;
        // TLS state is left to the end of the process: a thread that ends
        // the process (a runtime whose machine fails while it is made) must
        // not free it under a transfer that is still running.
        using InitCrypto = int (*)(uint64_t, const void*);
        auto initCrypto = reinterpret_cast<InitCrypto>(library.symbol("OPENSSL_init_crypto"));
        // OpenSSL heeds this option only when it comes before its first initialisation, so the
        // call has to precede global_init, which may set up TLS.
        if (initCrypto != nullptr) initCrypto(kOpenSslNoAtExit, nullptr);
        complete = calls.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

        const curl_version_info_data* info = calls.version_info(CURLVERSION_NOW);
        // The eight characters compared include the slash, so only a version text starting with
        // exactly "OpenSSL/" goes on. Returning here leaves complete as it was set above.
        if (info == nullptr || info->ssl_version == nullptr ||
            std::strncmp(info->ssl_version, "OpenSSL/", 8) != 0)
            return;
        Resolver resolveTls(library);
        resolveTls(openSsl.setCertStore, "SSL_CTX_set1_cert_store");
        resolveTls(openSsl.storeNew, "X509_STORE_new");
        resolveTls(openSsl.storeFree, "X509_STORE_free");
        resolveTls(openSsl.storeLoadPath, "X509_STORE_load_path");
        resolveTls(openSsl.storeLoadFile, "X509_STORE_load_file");
        resolveTls(openSsl.storeSetFlags, "X509_STORE_set_flags");
        resolveTls(openSsl.storeAddCert, "X509_STORE_add_cert");
        resolveTls(openSsl.bioNewMemory, "BIO_new_mem_buf");
        resolveTls(openSsl.bioFree, "BIO_free");
        resolveTls(openSsl.readCertificate, "PEM_read_bio_X509_AUX");
        resolveTls(openSsl.certificateFree, "X509_free");
        resolveTls(openSsl.clearErrors, "ERR_clear_error");
        resolveTls(openSsl.defaultCertDir, "X509_get_default_cert_dir");
        resolveTls(openSsl.defaultCertDirEnv, "X509_get_default_cert_dir_env");
        resolveTls(openSsl.defaultCertFile, "X509_get_default_cert_file");
        resolveTls(openSsl.defaultCertFileEnv, "X509_get_default_cert_file_env");
        // Published only as a whole, so whoever finds openSsl set can use each of its calls
        // without a null check.
        if (resolveTls.complete()) calls.openSsl = &openSsl;
    }
};

}  // namespace

const CurlLibrary* CurlLibrary::get() {
    // The language runs this initialisation once even when threads race to it. A failure is kept
    // as well, so later calls return null without loading again.
    static const Loaded loaded;
    return loaded.complete ? &loaded.calls : nullptr;
}

}  // namespace host
