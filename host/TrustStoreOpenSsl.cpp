#include "host/TrustStore.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace host {

namespace {

// "1a2b3c4d.0": eight hexadecimal digits, a dot, a decimal number.
bool isHashLinkName(const std::string& name) {
    if (name.size() < 10 || name[8] != '.') return false;
    for (size_t i = 0; i < 8; ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    for (size_t i = 9; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
}

std::string environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

using StorePtr = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

StorePtr loadStore(const TrustSources& sources) {
    StorePtr store(X509_STORE_new(), &X509_STORE_free);
    if (!store) return store;
    bool loaded = false;
    if (!sources.directory.empty())
        loaded = X509_STORE_load_path(store.get(), sources.directory.c_str()) == 1 || loaded;
    if (!sources.bundleFile.empty())
        loaded = X509_STORE_load_file(store.get(), sources.bundleFile.c_str()) == 1 || loaded;
    if (!sources.extraFile.empty())
        loaded = X509_STORE_load_file(store.get(), sources.extraFile.c_str()) == 1 || loaded;
    if (!loaded) return StorePtr(nullptr, &X509_STORE_free);
    // What libcurl sets on the stores it builds itself.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

}  // namespace

bool TrustSources::operator<(const TrustSources& other) const {
    return std::tie(directory, bundleFile, extraFile) <
           std::tie(other.directory, other.bundleFile, other.extraFile);
}

bool holdsHashLinks(const std::string& dir) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        if (isHashLinkName(it->path().filename().string())) return true;
    }
    return false;
}

TrustSources currentTrustSources() {
    TrustSources sources;
    std::string directory = environmentOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    if (holdsHashLinks(directory)) {
        sources.directory = directory;
    } else {
        sources.bundleFile =
            environmentOr(X509_get_default_cert_file_env(), X509_get_default_cert_file());
    }
    const char* extra = std::getenv("ORVANTA_CA_BUNDLE");
    if (extra != nullptr && extra[0] != '\0') sources.extraFile = extra;
    return sources;
}

void* TrustStore::storeFor(const TrustSources& sources) {
    // Stores live until the process ends: connections on other threads may
    // use them at any time.
    // hold them at any time; a TLS context that uses one keeps a reference.
    static std::mutex mutex;
    static std::map<TrustSources, StorePtr> stores;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = stores.find(sources);
    // A failed load is remembered too, so that it is not retried per transfer.
    if (found == stores.end()) found = stores.emplace(sources, loadStore(sources)).first;
    return found->second.get();
}

}  // namespace host
