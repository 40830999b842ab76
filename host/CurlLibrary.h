#pragma once

// The typed calls are resolved at run time, so the macros that check
// argument types at compile time must not replace them.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace host {

// libcurl and the TLS library it speaks through, loaded into the process
// when the first connection is made instead of at process start: libcurl
// brings some thirty libraries whose loading would delay every start, also
// one that fetches nothing. The OpenSSL calls are looked up through
// libcurl's own dependencies, so they reach the very library its TLS
// contexts come from. Loaded once, never unloaded; thread-safe.
struct CurlLibrary {
    // Null when the library cannot be loaded or lacks one of the calls.
    static const CurlLibrary* get();

    decltype(&curl_global_init) global_init;
    decltype(&curl_version_info) version_info;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_wakeup) multi_wakeup;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_url) url;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_free) free;

    // OpenSSL's, null when libcurl speaks TLS through another library.
    struct OpenSsl {
        decltype(&::SSL_CTX_set1_cert_store) setCertStore;
        decltype(&::X509_STORE_new) storeNew;
        decltype(&::X509_STORE_free) storeFree;
        decltype(&::X509_STORE_load_path) storeLoadPath;
        decltype(&::X509_STORE_load_file) storeLoadFile;
        decltype(&::X509_STORE_set_flags) storeSetFlags;
        decltype(&::X509_STORE_add_cert) storeAddCert;
        decltype(&::BIO_new_mem_buf) bioNewMemory;
        decltype(&::BIO_free) bioFree;
        decltype(&::PEM_read_bio_X509_AUX) readCertificate;
        decltype(&::X509_free) certificateFree;
        decltype(&::ERR_clear_error) clearErrors;
        decltype(&::X509_get_default_cert_dir) defaultCertDir;
        decltype(&::X509_get_default_cert_dir_env) defaultCertDirEnv;
        decltype(&::X509_get_default_cert_file) defaultCertFile;
        decltype(&::X509_get_default_cert_file_env) defaultCertFileEnv;
    };
    const OpenSsl* openSsl;
};

}  // namespace host
