#include "host/TrustStore.h"

#include "host/CurlLibrary.h"
#include "host/SafeFile.h"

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

// A bundle of many hundred certificates holds some hundred KiB.
constexpr size_t kExtraBundleBytes = 4 * 1024 * 1024;

// The player names this file: links to it are followed, but a FIFO or
// device is never opened, and no more than kExtraBundleBytes are read.
SafeFile::Status readExtraBundle(const std::string& path, std::string& bytes) {
    SafeFile file = SafeFile::openNamed(path);
    return file.isOpen() ? file.readAll(kExtraBundleBytes, bytes) : file.status();
}

// Adds the PEM certificates in bytes; false when there is none.
bool addCertificates(const CurlLibrary::OpenSsl& ssl, X509_STORE* store, const std::string& bytes) {
    std::unique_ptr<BIO, decltype(ssl.bioFree)> in(
        ssl.bioNewMemory(bytes.data(), static_cast<int>(bytes.size())), ssl.bioFree);
    if (!in) return false;
    bool added = false;
    while (X509* certificate = ssl.readCertificate(in.get(), nullptr, nullptr, nullptr)) {
        added = ssl.storeAddCert(store, certificate) == 1 || added;
        ssl.certificateFree(certificate);
    }
    // The end of the text is reported as an error; it is none.
    ssl.clearErrors();
    return added;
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
    std::string extra;
    if (!sources.extraFile.empty() && readExtraBundle(sources.extraFile, extra) == SafeFile::Status::Ok)
        loaded = addCertificates(ssl, store.get(), extra) || loaded;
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
    std::string ignored;
    if (extra != nullptr && extra[0] != '\0' && readExtraBundle(extra, ignored) == SafeFile::Status::Ok)
        sources.extraFile = extra;
    return sources;
}

std::string ignoredExtraTrustFile() {
    const char* extra = std::getenv("ORVANTA_CA_BUNDLE");
    if (extra == nullptr || extra[0] == '\0') return std::string();
    std::string bytes;
    const SafeFile::Status status = readExtraBundle(extra, bytes);
    if (status == SafeFile::Status::Ok) return std::string();
    if (status == SafeFile::Status::TooLarge)
        return std::string("ORVANTA_CA_BUNDLE names a file larger than ") +
               std::to_string(kExtraBundleBytes / (1024 * 1024)) + " MiB, ignored: " + extra;
    return std::string("ORVANTA_CA_BUNDLE names no regular file, ignored: ") + extra + " (" +
           describe(status) + ")";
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
