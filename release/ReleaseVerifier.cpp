#include "release/ReleaseVerifier.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "config/ManifestFetch.h"
#include "config/SignatureSet.h"
#include "config/ManifestTrust.h"
#include "delta/PatchFormat.h"
#include "host/SafeFile.h"
#include "release/FileDigest.h"
#include "release/LzmaCompressor.h"
#include "release/ReleaseChecks.h"
#include "release/ReleaseFetcher.h"
#include "release/ScratchFolder.h"
#include "release/UrlPath.h"
#include "util/File.h"
#include "util/LogFile.h"
#include "util/ZipUnpacker.h"

namespace {

namespace fs = std::filesystem;

// A signature file is one line of base64; a manifest a few KiB of JSON.
const unsigned long long kMaxSignatureBytes = 4096;
const unsigned long long kMaxManifestBytes = 4ULL << 20;

// Counts the checks and writes their lines.
class Report {
public:
    explicit Report(std::ostream& out) : mOut(out) {}
    bool check(bool ok, const std::string& what) {
        mOut << (ok ? "ok: " : "FAILED: ") << what << std::endl;
        mFailed = mFailed || !ok;
        return ok;
    }
    void add(const std::vector<ReleaseChecks::Check>& checks) {
        for (const ReleaseChecks::Check& c : checks) check(c.passed(), c.passed() ? c.what : c.problem);
    }
    bool passed() const { return !mFailed; }

private:
    std::ostream& mOut;
    bool mFailed = false;
};

// Where the release's files come from: a folder, or the server.
class Source {
public:
    Source(const std::string& location, const std::string& scratch)
        : mRemote(location.rfind("https://", 0) == 0), mLocation(location), mScratch(scratch) {
        if (!mRemote) mFolder = fs::absolute(fs::path(location)).parent_path().parent_path();
    }

    bool manifest(std::string& bytes, std::string& problem) const {
        return read(mLocation, kMaxManifestBytes, bytes, problem);
    }
    // The signature file at "<manifest>" + suffix.
    bool signature(const std::string& suffix, std::string& bytes, std::string& problem) const {
        return read(mLocation + suffix, kMaxSignatureBytes, bytes, problem);
    }
    // The file a URL of the manifest names, in path; at most maxBytes.
    bool file(const std::string& url, unsigned long long maxBytes, std::string& path, std::string& problem) {
        std::string name;
        if (!UrlPath::decodeSegment(UrlPath::lastSegment(url), name)) {
            problem = url + ": its last segment names no file";
            return false;
        }
        if (!mRemote) {
            path = (mFolder / name).string();
            host::SafeFile opened = host::SafeFile::open(path, host::SafeFile::Mode::Read);
            if (!opened.isOpen()) problem = url + ": " + path + " is " + host::describe(opened.status());
            return opened.isOpen();
        }
        path = mScratch + "/download-" + std::to_string(++mFetched);
        return ReleaseFetcher::fetchToFile(url, maxBytes, path, problem);
    }

private:
    bool read(const std::string& where, unsigned long long maxBytes, std::string& bytes, std::string& problem) const {
        if (mRemote) return ReleaseFetcher::fetch(where, maxBytes, bytes, problem);
        std::string error;
        if (host::readSafeFile(where, static_cast<size_t>(maxBytes), bytes, &error) == host::SafeFile::Status::Ok)
            return true;
        problem = error;
        return false;
    }

    bool mRemote;
    std::string mLocation;
    std::string mScratch;
    fs::path mFolder;
    int mFetched = 0;
};

std::string text(const Json::Value& object, const char* key) {
    const Json::Value value = object.isObject() ? object.get(key, Json::Value()) : Json::Value();
    return value.isString() ? value.asString() : "";
}

Json::Value member(const Json::Value& object, const char* key) {
    return object.isObject() ? object.get(key, Json::Value()) : Json::Value();
}

// A download the manifest names: fetched (or found), then its size, SHA-1
// and SHA-256. path is set when it is there.
bool checkDownload(Report& report, Source& source, const std::string& what, const std::string& url,
                   const std::string& sha1, const std::string& sha256, const Json::Value& size, std::string& path) {
    if (!report.check(url.rfind("https://", 0) == 0 && UrlPath::isWellFormed(url),
                      what + " URL " + url + (url.rfind("https://", 0) == 0 ? "" : " is not https://")))
        return false;
    if (!report.check(size.isUInt64(), what + " size in the manifest" + (size.isUInt64() ? "" : ": none"))) return false;
    std::string problem;
    if (!source.file(url, size.asUInt64(), path, problem)) {
        report.check(false, what + ": " + problem);
        path.clear();
        return false;
    }
    FileDigest digest;
    if (!FileDigest::of(path, digest, problem)) return report.check(false, what + ": " + problem);
    bool ok = report.check(size.asUInt64() == digest.size, what + " " + url + " size " + std::to_string(digest.size) +
                                                               " (manifest: " + std::to_string(size.asUInt64()) + ")");
    ok = report.check(sha1 == digest.sha1, what + " " + url + " SHA-1 " + digest.sha1 + " (manifest: " + sha1 + ")") && ok;
    ok = report.check(sha256 == digest.sha256,
                      what + " " + url + " SHA-256 " + digest.sha256 + " (manifest: " + sha256 + ")") && ok;
    return ok;
}

// what: "signature", or the name of the one addressed by the manifest's hash.
// The file may hold several signatures (SignatureSet); one must be the key's.
void checkSignature(Report& report, const std::string& what, const std::string& key, const std::string& manifest,
                    const std::string& signature, const std::string& signatureProblem) {
    std::vector<SignatureSet::Entry> entries;
    std::string line;
    bool verified = false;
    if (!signatureProblem.empty()) {
        line = what + ": no file (" + signatureProblem + ")";
    } else if (!SignatureSet::read(signature, entries)) {
        line = what + ": not base64 of 64 bytes on one line (or one signature per line, after its key)";
    } else {
        const SignatureSet::Count count = SignatureSet::signers(manifest, entries, {key});
        verified = count.signers == 1;
        if (count.unavailable)
            line = what + ": signatures cannot be checked here";
        else if (count.weakKey && !verified)
            line = what + ": the key is a weak key (not the canonical encoding of a point of prime order)";
        else
            line = what + (verified ? " verifies with the key" : " does not verify with the key over these bytes");
    }
    report.check(verified, line);
}

void checkRelease(Report& report, const Json::Value& root, std::chrono::system_clock::time_point now) {
    const Json::Value release = member(root, "release");
    const Json::Value version = member(release, "version");
    report.check(version.isIntegral() && version.isUInt64(),
                 "release.version " + (version.isUInt64() ? std::to_string(version.asUInt64()) : "missing"));
    const std::string expires = text(release, "expires");
    long long until = 0;
    const long long nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (!ManifestTrust::parseUtcTime(expires, until))
        report.check(false, "release.expires \"" + expires + "\" is not a UTC time like 2027-01-20T00:00:00Z");
    else
        report.check(until > nowSeconds, "release.expires " + expires + (until > nowSeconds ? "" : ": passed"));
}

// The launcher archive: the download, the jar it unpacks to and that jar's Main.
void checkLauncherArchive(Report& report, Source& source, const Json::Value& root, const std::string& scratch) {
    const Json::Value java = member(root, "java");
    if (!report.check(java.isObject(), std::string("the manifest's \"java\" section") +
                                           (java.isObject() ? "" : ": missing, so no player gets the game")))
        return;
    const Json::Value lzma = member(java, "lzma");
    std::string path;
    if (!checkDownload(report, source, "launcher archive", text(lzma, "url"), text(lzma, "sha1"),
                       text(lzma, "sha256"), member(lzma, "size"), path) &&
        path.empty())
        return;
    const std::string jar = scratch + "/launcher.jar";
    host::SafeFile out = host::SafeFile::create(jar, 0600);
    std::string error;
    bool written = out.isOpen();
    unsigned long long size = 0;
    const bool unpacked = written && LzmaCompressor::decompress(
                                         path,
                                         [&](const char* data, size_t length) {
                                             size += length;
                                             // Past the jar's limit nothing more is written.
                                             written = written && size <= ReleaseChecks::kMaxJarBytes &&
                                                       out.write(data, length);
                                         },
                                         error);
    if (size > ReleaseChecks::kMaxJarBytes)
        error = "it unpacks to more than 2 GiB";
    else if (unpacked && !written)
        error = "cannot write " + jar;
    if (!report.check(unpacked && written && out.close(),
                      "launcher archive unpacks" + (unpacked && written ? std::string() : ": " + error)))
        return;
    FileDigest digest;
    FileDigest::of(jar, digest, error);
    report.check(digest.sha1 == text(java, "sha1"),
                 "unpacked launcher SHA-1 " + digest.sha1 + " (manifest: " + text(java, "sha1") + ")");
    std::vector<ReleaseChecks::Check> checks;
    ReleaseChecks::jar(jar, "the unpacked launcher archive", checks);
    report.add(checks);
}

// Each patch of the launcher archive: its download, and its header, which
// must name the jar it is listed from and the manifest's launcher.jar.
void checkPatches(Report& report, Source& source, const Json::Value& root) {
    const Json::Value java = member(root, "java");
    const Json::Value patches = member(java, "patches");
    if (!patches.isArray()) return;
    for (const Json::Value& patch : patches) {
        const std::string what = "patch from " + text(patch, "from");
        std::string path;
        if (!checkDownload(report, source, what, text(patch, "url"), text(patch, "sha1"), text(patch, "sha256"),
                           member(patch, "size"), path))
            continue;
        host::SafeFile file = host::SafeFile::open(path, host::SafeFile::Mode::Read);
        char bytes[PatchHeader::kSize] = {};
        PatchHeader header;
        std::string problem = "its header cannot be read";
        if (file.isOpen() && file.read(bytes, sizeof bytes) == static_cast<long long>(sizeof bytes) &&
            PatchHeader::decode(bytes, header, problem)) {
            problem.clear();
            if (text(patch, "method") != PatchHeader::kMethodName)
                problem = "its method \"" + text(patch, "method") + "\" is not " + PatchHeader::kMethodName;
            else if (header.sourceSha1 != text(patch, "from"))
                problem = "it applies to the jar with SHA-1 " + header.sourceSha1;
            else if (header.targetSha1 != text(java, "sha1"))
                problem = "it makes the jar with SHA-1 " + header.targetSha1 + ", not the manifest's";
        }
        report.check(problem.empty(), what + (problem.empty() ? " makes the manifest's launcher.jar" : ": " + problem));
    }
}

// The bundle: the download, the tree it unpacks to as the updater unpacks
// it, and what that tree holds.
void checkBundle(Report& report, Source& source, const Json::Value& root, const std::string& key,
                 const std::string& scratch) {
    const Json::Value osx = member(root, "osx");
    if (!report.check(osx.isObject() && !text(osx, "applink").empty(),
                      std::string("the manifest's \"osx\" section") +
                          (osx.isObject() && !text(osx, "applink").empty()
                               ? ""
                               : ": missing or without applink, so every installed launcher counts itself outdated")))
        return;
    std::string path;
    if (!checkDownload(report, source, "bundle", text(osx, "applink"), text(osx, "downloadhash"),
                       text(osx, "downloadsha256"), member(osx, "downloadsize"), path) &&
        path.empty())
        return;
    const std::string bundle = scratch + "/Bundle.app";
    std::error_code code;
    fs::create_directories(bundle, code);
    LogFile log(scratch + "/unpack.txt", false, false);
    if (!report.check(ZipUnpacker::unpackFile(File(path), File(bundle), nullptr, log),
                      "bundle unpacks as the updater unpacks it"))
        return;
    FileDigest app;
    std::string error;
    FileDigest::of(bundle + "/Contents/MacOS/launcher", app, error);
    report.check(!app.sha1.empty() && app.sha1 == text(osx, "apphash"),
                 "bundle executable SHA-1 " + (app.sha1.empty() ? std::string("missing") : app.sha1) +
                     " (manifest: " + text(osx, "apphash") + ")");
    const std::string runtime = text(member(member(osx, "64"), "jre"), "version");
    if (!report.check(!runtime.empty(), "the manifest names the runtime version" +
                                            (runtime.empty() ? std::string(": no, osx/64/jre/version is missing")
                                                             : " " + runtime)))
        return;
    std::vector<ReleaseChecks::Check> checks;
    ReleaseChecks::bundle(bundle, runtime, key, checks, false);
    report.add(checks);
}

}  // namespace

bool ReleaseVerifier::verify(const std::string& publicKeyBase64, const std::string& manifestLocation,
                             std::ostream& out, std::chrono::system_clock::time_point now, bool keyOfRoot) {
    Report report(out);
    ScratchFolder scratch(fs::temp_directory_path().string(), "orvanta-verify-");
    if (!scratch.isMade()) return report.check(false, "a scratch folder: " + scratch.error());
    if (manifestLocation.rfind("http://", 0) == 0)
        return report.check(false, manifestLocation + ": players fetch the manifest over https:// only");
    Source source(manifestLocation, scratch.path());
    std::string manifest, signature, problem, signatureProblem;
    if (!source.manifest(manifest, problem)) return report.check(false, "manifest: " + problem);
    report.check(true, "manifest " + manifestLocation + " (" + std::to_string(manifest.size()) + " bytes)");
    source.signature(".sig", signature, signatureProblem);
    checkSignature(report, "signature", publicKeyBase64, manifest, signature, signatureProblem);
    // The copy a launcher asks for by the manifest's SHA-256 when a cache
    // holds a stale signature under the plain name.
    const std::string addressed = ManifestFetch::signatureUrlFor("", manifest);
    std::string byHash, byHashProblem;
    source.signature(addressed, byHash, byHashProblem);
    checkSignature(report, "signature launcher.json" + addressed, publicKeyBase64, manifest, byHash, byHashProblem);

    Json::Value root;
    try {
        Json::Reader reader;
        if (!reader.parse(manifest, root, false) || !root.isObject()) root = Json::Value();
    } catch (const std::exception&) {
        root = Json::Value();
    }
    if (!root.isObject()) return report.check(false, manifestLocation + " is not a JSON object");
    checkRelease(report, root, now);
    checkLauncherArchive(report, source, root, scratch.path());
    checkPatches(report, source, root);
    checkBundle(report, source, root, keyOfRoot ? "" : publicKeyBase64, scratch.path());
    return report.passed();
}
