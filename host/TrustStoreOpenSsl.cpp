#include "host/TrustStore.h"

#include "host/CurlLibrary.h"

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

// Follows links; false for anything that is not there or not a file.
bool isRegularFile(const char* path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

using StorePtr = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

// OpenSSL's defaults, when libcurl does not speak through OpenSSL.
constexpr const char* kDefaultCertDir = "/etc/ssl/certs";
constexpr const char* kDefaultCertFile = "/etc/ssl/certs/ca-certificates.crt";

// The path made absolute now: a folder is read at every lookup, and the
// current directory may change meanwhile.
std::string absolute(const std::string& path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.string();
}

StorePtr loadStore(const CurlLibrary::OpenSsl& ssl, const TrustSources& sources) {
    StorePtr store(ssl.storeNew(), ssl.storeFree);
    if (!store) return store;
    bool loaded = false;
    if (!sources.directory.empty())
        loaded = ssl.storeLoadPath(store.get(), absolute(sources.directory).c_str()) == 1 || loaded;
    if (!sources.bundleFile.empty())
        loaded = ssl.storeLoadFile(store.get(), absolute(sources.bundleFile).c_str()) == 1 || loaded;
    if (!sources.extraFile.empty())
        loaded = ssl.storeLoadFile(store.get(), absolute(sources.extraFile).c_str()) == 1 || loaded;
    if (!loaded) return StorePtr(nullptr, ssl.storeFree);
    // What libcurl sets on the stores it builds itself.
    ssl.storeSetFlags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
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

void anchorTrustPaths() {
    for (const char* name : {"ORVANTA_CA_BUNDLE", "SSL_CERT_DIR", "SSL_CERT_FILE"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || value[0] == '\0' || value[0] == '/') continue;
        std::string full = absolute(value);
        setenv(name, full.c_str(), 1);
    }
}

TrustSources currentTrustSources() {
    const CurlLibrary* curl = CurlLibrary::get();
    const CurlLibrary::OpenSsl* ssl = curl != nullptr ? curl->openSsl : nullptr;
    TrustSources sources;
    std::string directory = ssl != nullptr ? environmentOr(ssl->defaultCertDirEnv(),
                                                           ssl->defaultCertDir())
                                           : environmentOr("SSL_CERT_DIR", kDefaultCertDir);
    if (holdsHashLinks(directory)) {
        sources.directory = directory;
    } else {
        sources.bundleFile = ssl != nullptr ? environmentOr(ssl->defaultCertFileEnv(),
                                                            ssl->defaultCertFile())
                                            : environmentOr("SSL_CERT_FILE", kDefaultCertFile);
    }
    const char* extra = std::getenv("ORVANTA_CA_BUNDLE");
    if (extra != nullptr && extra[0] != '\0' && isRegularFile(extra)) sources.extraFile = extra;
    return sources;
}

std::string ignoredExtraTrustFile() {
    const char* extra = std::getenv("ORVANTA_CA_BUNDLE");
    if (extra == nullptr || extra[0] == '\0' || isRegularFile(extra)) return std::string();
    return std::string("ORVANTA_CA_BUNDLE names no regular file, ignored: ") + extra;
}

void* TrustStore::storeFor(const TrustSources& sources) {
    const CurlLibrary* curl = CurlLibrary::get();
    if (curl == nullptr || curl->openSsl == nullptr) return nullptr;
    // Stores live until the process ends: connections on other threads may
    // use them at any time; a TLS context that uses one keeps a reference.
    static std::mutex mutex;
    static std::map<TrustSources, StorePtr> stores;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = stores.find(sources);
    // A failed load is remembered too, so that it is not retried per transfer.
    if (found == stores.end()) found = stores.emplace(sources, loadStore(*curl->openSsl, sources)).first;
    return found->second.get();
}

}  // namespace host
