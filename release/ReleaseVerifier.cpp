#include "release/ReleaseVerifier.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <minizip/unzip.h>
#include <openssl/evp.h>

#include "config/ManifestSignature.h"
#include "config/ManifestTrust.h"
#include "release/FileDigest.h"
#include "release/LzmaCompressor.h"
#include "release/UrlPath.h"

namespace {

namespace fs = std::filesystem;

// Counts the checks and writes their lines.
class Report {
public:
    explicit Report(std::ostream& out) : mOut(out) {}
    void check(bool ok, const std::string& what) {
        mOut << (ok ? "ok: " : "FAILED: ") << what << std::endl;
        mFailed = mFailed || !ok;
    }
    bool passed() const { return !mFailed; }

private:
    std::ostream& mOut;
    bool mFailed = false;
};

std::string readAll(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = in.is_open();
    std::ostringstream text;
    if (ok) text << in.rdbuf();
    return text.str();
}

// The file of the release folder a URL names: its last segment, decoded.
std::string fileOfUrl(const fs::path& folder, const std::string& url) {
    std::string name;
    if (!UrlPath::decodeSegment(UrlPath::lastSegment(url), name)) return "";
    return (folder / name).string();
}

std::string text(const Json::Value& object, const char* key) {
    const Json::Value value = object.isObject() ? object.get(key, Json::Value()) : Json::Value();
    return value.isString() ? value.asString() : "";
}

// The size, SHA-1 and SHA-256 the manifest gives a download.
void checkDownload(Report& report, const std::string& path, const std::string& what, const std::string& sha1,
                   const std::string& sha256, const Json::Value& size) {
    FileDigest digest;
    std::string error;
    if (path.empty() || !FileDigest::of(path, digest, error)) {
        report.check(false, what + ": no file " + path);
        return;
    }
    report.check(size.isUInt64() && size.asUInt64() == digest.size,
                 what + " size " + std::to_string(digest.size) + " (manifest: " +
                     (size.isUInt64() ? std::to_string(size.asUInt64()) : "none") + ")");
    report.check(sha1 == digest.sha1, what + " SHA-1 " + digest.sha1 + " (manifest: " + sha1 + ")");
    report.check(sha256 == digest.sha256, what + " SHA-256 " + digest.sha256 + " (manifest: " + sha256 + ")");
}

struct UnzipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};

// The SHA-1 of one entry of a zip; empty when it is not there.
std::string sha1OfEntry(const std::string& archive, const std::string& name) {
    std::unique_ptr<void, UnzipCloser> zip(unzOpen64(archive.c_str()));
    if (!zip || unzLocateFile(zip.get(), name.c_str(), 1) != UNZ_OK || unzOpenCurrentFile(zip.get()) != UNZ_OK)
        return "";
    std::string bytes;
    std::vector<char> buffer(1 << 16);
    int got = 0;
    while ((got = unzReadCurrentFile(zip.get(), buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
        bytes.append(buffer.data(), static_cast<size_t>(got));
    bool whole = got == 0 && unzCloseCurrentFile(zip.get()) == UNZ_OK;
    return whole ? FileDigest::ofBytes(bytes).sha1 : "";
}

}  // namespace

bool ReleaseVerifier::verify(const std::string& publicKeyBase64, const std::string& manifestPath,
                             std::ostream& out, std::chrono::system_clock::time_point now) {
    Report report(out);
    bool read = false;
    const std::string manifest = readAll(manifestPath, read);
    if (!read) {
        report.check(false, "cannot read " + manifestPath);
        return false;
    }
    bool signatureRead = false;
    const std::string signature = readAll(manifestPath + ".sig", signatureRead);
    size_t keyIndex = 0;
    ManifestSignature::Outcome outcome =
        signatureRead ? ManifestSignature::check(manifest, signature, {publicKeyBase64}, keyIndex)
                      : ManifestSignature::Outcome::Malformed;
    report.check(outcome == ManifestSignature::Outcome::Verified,
                 !signatureRead ? "signature: no file " + manifestPath + ".sig"
                 : outcome == ManifestSignature::Outcome::Malformed
                     ? "signature: not base64 of 64 bytes on one line"
                 : outcome == ManifestSignature::Outcome::Verified
                     ? "signature verifies with the key"
                     : "signature does not verify with the key over these bytes");

    Json::Value root;
    try {
        Json::Reader reader;
        if (!reader.parse(manifest, root, false) || !root.isObject()) root = Json::Value();
    } catch (const std::exception&) {
        root = Json::Value();
    }
    if (!root.isObject()) {
        report.check(false, manifestPath + " is not a JSON object");
        return false;
    }
    const Json::Value release = root.get("release", Json::Value());
    const Json::Value version = release.isObject() ? release.get("version", Json::Value()) : Json::Value();
    report.check(version.isIntegral() && version.isUInt64(),
                 "release.version " + (version.isUInt64() ? std::to_string(version.asUInt64()) : "missing"));
    const std::string expires = text(release, "expires");
    long long until = 0;
    const long long nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (!ManifestTrust::parseUtcTime(expires, until)) {
        report.check(false, "release.expires \"" + expires + "\" is not a UTC time like 2027-01-20T00:00:00Z");
    } else {
        report.check(until > nowSeconds, "release.expires " + expires + (until > nowSeconds ? "" : ": passed"));
    }

    const fs::path folder = fs::absolute(fs::path(manifestPath)).parent_path().parent_path();
    const Json::Value java = root.get("java", Json::Value());
    if (java.isObject()) {
        const Json::Value lzma = java.get("lzma", Json::Value());
        const std::string path = fileOfUrl(folder, text(lzma, "url"));
        checkDownload(report, path, "launcher archive " + text(lzma, "url"), text(lzma, "sha1"),
                      text(lzma, "sha256"), lzma.isObject() ? lzma.get("size", Json::Value()) : Json::Value());
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha1(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestInit_ex(sha1.get(), EVP_sha1(), nullptr);
        std::string error;
        bool unpacked = !path.empty() && LzmaCompressor::decompress(
                                             path,
                                             [&sha1](const char* data, size_t length) {
                                                 EVP_DigestUpdate(sha1.get(), data, length);
                                             },
                                             error);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(sha1.get(), digest, &length);
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            static const char kDigits[] = "0123456789abcdef";
            hex += kDigits[digest[i] >> 4];
            hex += kDigits[digest[i] & 15];
        }
        if (!unpacked) {
            report.check(false, "launcher archive does not unpack: " + error);
        } else {
            report.check(hex == text(java, "sha1"),
                         "unpacked launcher SHA-1 " + hex + " (manifest: " + text(java, "sha1") + ")");
        }
    }
    const Json::Value osx = root.get("osx", Json::Value());
    if (osx.isObject() && !text(osx, "applink").empty()) {
        const std::string path = fileOfUrl(folder, text(osx, "applink"));
        checkDownload(report, path, "bundle " + text(osx, "applink"), text(osx, "downloadhash"),
                      text(osx, "downloadsha256"), osx.get("downloadsize", Json::Value()));
        const std::string app = path.empty() ? "" : sha1OfEntry(path, "Contents/MacOS/launcher");
        report.check(!app.empty() && app == text(osx, "apphash"),
                     "bundle executable SHA-1 " + (app.empty() ? "missing" : app) + " (manifest: " +
                         text(osx, "apphash") + ")");
    }
    return report.passed();
}
