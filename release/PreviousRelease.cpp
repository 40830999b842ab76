/*
 * Reads a release that was published before, from a server or from its output folder, so that the
 * next one can build on it. read() comes first: it verifies the manifest's signature, then unpacks
 * the launcher.jar into a scratch folder and checks it by its hash. After that, readBundle() may
 * unpack the bundle into the same folder, and carryInto() checks and completes the options of the
 * new release. jarPath and bundlePath point into the scratch folder, which belongs to this object,
 * so it must be kept until the new release is made. A missing jar is an error; a missing bundle
 * only costs a progress line.
 */
#include "release/PreviousRelease.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include <json/reader.h>
#include <json/value.h>

#include "config/ManifestFetch.h"
#include "config/SignatureSet.h"
#include "host/SafeFile.h"
#include "release/FileDigest.h"
#include "release/LzmaCompressor.h"
#include "release/ReleaseFetcher.h"
#include "release/ScratchFolder.h"
#include "release/UrlPath.h"
#include "release/VerifyLimits.h"
#include "util/File.h"
#include "util/LogFile.h"
#include "util/ZipUnpacker.h"

namespace {

namespace fs = std::filesystem;

// A missing key, a value that is no string and a parent that is no object all give "", so callers
// need one test for all three.
std::string text(const Json::Value& object, const char* key) {
    const Json::Value value = object.isObject() ? object.get(key, Json::Value()) : Json::Value();
    return value.isString() ? value.asString() : "";
}

// Gives null instead of throwing when the parent is no object, so calls can be nested, and a later
// isUInt64() or isArray() covers a missing member too.
Json::Value member(const Json::Value& object, const char* key) {
    return object.isObject() ? object.get(key, Json::Value()) : Json::Value();
}

// Where the previous release's manifest and files are: a server, or the
// folder publish wrote.
class Location {
public:
    explicit Location(const std::string& given) : mRemote(given.rfind("https://", 0) == 0) {
        if (mRemote) {
            mManifest = given;
            return;
        }
        // "out", "out/" and "out/ov/launcher.json" all lead to the manifest out/ov/launcher.json
        // and the folder out. The trailing slash leaves an empty file name, which the next step
        // strips; otherwise the comparison with launcher.json would see no name.
        fs::path path = fs::absolute(fs::path(given)).lexically_normal();
        if (path.filename().empty()) path = path.parent_path();
        if (path.filename() != "launcher.json") path = path / "ov" / "launcher.json";
        mManifest = path.string();
        mFolder = path.parent_path().parent_path();
    }

    const std::string& manifest() const { return mManifest; }

    bool read(const std::string& where, unsigned long long maxBytes, const VerifyLimits& limits, std::string& bytes,
              std::string& problem) const {
        return ReleaseFetcher::read(where, maxBytes, limits, bytes, problem);
    }

    // The file a URL of the manifest names: fetched into path, or found
    // beside ov/ (path set to it).
    bool file(const std::string& url, unsigned long long maxBytes, const VerifyLimits& limits, std::string& path,
              std::string& problem) const {
        // The URL carries the name percent-encoded while the file on disk has it plain:
        // "a%2Bb.zip" is the file "a+b.zip". "." and ".." are refused because they would name a
        // folder.
        std::string name;
        if (!UrlPath::decodeSegment(UrlPath::lastSegment(url), name) || name.empty() || name == "." ||
            name == "..") {
            problem = url + ": its last segment names no file";
            return false;
        }
        if (mRemote) return ReleaseFetcher::fetchToFile(url, maxBytes, limits, path, problem);
        // The caller's path is replaced and nothing is copied, so callers must go on with path and
        // not with the scratch name they passed in. The open below only finds out whether the file
        // can be read, and why not.
        path = (mFolder / name).string();
        host::SafeFile opened = host::SafeFile::open(path, host::SafeFile::Mode::Read);
        if (!opened.isOpen()) problem = path + " is " + host::describe(opened.status());
        return opened.isOpen();
    }

private:
    bool mRemote;
    std::string mManifest;
    fs::path mFolder;
};

// Signed by one of the keys, or by the release threshold of the root given.
bool signedBy(const std::string& manifest, const std::string& signature, const std::vector<std::string>& keys,
              const TrustRoot* currentRoot) {
    std::vector<SignatureSet::Entry> entries;
    // An absent or unreadable signature counts as unsigned, not as an error of its own;
    // signedManifest() then tries the second place.
    if (signature.empty() || !SignatureSet::read(signature, entries)) return false;
    // One signer among the keys is enough, while the root's release keys need their full
    // threshold. With a threshold of 2, a single signature by a release key passes only if that
    // key is also among keys.
    if (SignatureSet::signers(manifest, entries, keys).signers >= 1) return true;
    return currentRoot != nullptr &&
           SignatureSet::signers(manifest, entries, currentRoot->releaseKeys).signers >= currentRoot->releaseThreshold;
}

// The previous release's bundle zip, checked by its size and hashes and
// unpacked into the scratch folder: the unpacked folder, or "" with a line
// saying why.
std::string unpackBundle(const Location& where, const Json::Value& osx, const VerifyLimits& limits,
                         const std::string& scratch, std::ostream& progress) {
    // Stays empty until the unpacking has succeeded, so whatever fails on the way returns "".
    std::string bundlePath;
    const std::string url = text(osx, "applink");
    const Json::Value size = member(osx, "downloadsize");
    // A manifest without a bundle URL is no failure and gets no progress line.
    if (url.empty()) return bundlePath;
    const std::string zip = scratch + "/bundle.zip";
    const std::string unpacked = scratch + "/bundle";
    std::string path = zip;
    std::string problem;
    FileDigest digest;
    std::error_code code;
    progress << "previous release: its bundle from " << url << std::endl;
    // The size is checked before the fetch because it is also the bound on how much is fetched.
    if (!size.isUInt64() || size.asUInt64() > VerifyLimits::kMaxBundleBytes) {
        problem = "its size is not given, or is over " + std::to_string(VerifyLimits::kMaxBundleBytes) + " bytes";
    } else if (where.file(url, size.asUInt64(), limits, path, problem) && FileDigest::of(path, digest, problem)) {
        const std::string sha256 = text(osx, "downloadsha256");
        const std::string sha1 = text(osx, "downloadhash");
        // At least one hash must be given, and each one given must match: with only "downloadhash"
        // the SHA-1 decides alone, and with neither the zip is refused even if its size fits.
        if (digest.size != size.asUInt64() || (sha256.empty() && sha1.empty()) ||
            (!sha256.empty() && digest.sha256 != sha256) || (!sha1.empty() && digest.sha1 != sha1)) {
            problem = "it is not the zip its manifest names (its size or hashes differ)";
        } else {
            LogFile log(scratch + "/unpack.log", false, false);
            // create_directory() returns false for a folder that already exists, so the zip is
            // only unpacked into a new one. A second readBundle() after the same read() would
            // therefore end with "it cannot be unpacked".
            if (fs::create_directory(unpacked, code) && ZipUnpacker::unpackFile(File(path), File(unpacked), nullptr, log))
                bundlePath = unpacked;
            else
                problem = "it cannot be unpacked";
        }
    }
    if (bundlePath.empty())
        progress << "previous release: its bundle cannot be had (" << problem
                 << "); the new bundle's files are listed compressed alone" << std::endl;
    return bundlePath;
}

}  // namespace

// Holds the folder that receives the archive, the jar and the unpacked bundle; a new read() that
// gets this far replaces it.
class PreviousRelease::Scratch {
public:
    ScratchFolder folder{fs::temp_directory_path().string(), "orvanta-previous-"};
};

// Defined here, where Scratch is a complete type, as destroying the pointer to it requires.
PreviousRelease::PreviousRelease() = default;
PreviousRelease::~PreviousRelease() = default;

namespace {

// The manifest at where, parsed, once a signature by one of keys verifies.
bool signedManifest(const Location& where, const std::vector<std::string>& keys, const TrustRoot* currentRoot,
                    const VerifyLimits& limits,
                    Json::Value& root, std::string& problem) {
    // Failures to fetch either signature go into ignored: the text stays unverified, and the
    // caller hears of the signature, not of the fetch.
    std::string manifest, signature, ignored;
    if (!where.read(where.manifest(), VerifyLimits::kMaxManifestBytes, limits, manifest, problem)) {
        problem = "cannot read its manifest: " + problem;
        return false;
    }
    where.read(where.manifest() + ".sig", VerifyLimits::kMaxSignatureBytes, limits, signature, ignored);
    // The second place is derived from the manifest's own bytes, so it can be asked only once the
    // manifest is read. It is tried whenever the first signature is missing or does not verify.
    if (!signedBy(manifest, signature, keys, currentRoot)) {
        std::string byHash;
        where.read(ManifestFetch::signatureUrlFor(where.manifest(), manifest), VerifyLimits::kMaxSignatureBytes,
                   limits, byHash, ignored);
        if (!signedBy(manifest, byHash, keys, currentRoot)) {
            problem = "its manifest's signature does not verify with the keys the bundle trusts" +
                      (currentRoot != nullptr ? " or the release keys of root " + std::to_string(currentRoot->version)
                                              : std::string());
            return false;
        }
    }
    // Parsing waits until the signature has verified. Text that is not a JSON object, or makes the
    // parser throw, becomes null and still returns true; read() then refuses it for naming no
    // release version.
    try {
        if (!Json::Reader().parse(manifest, root, false) || !root.isObject()) root = Json::Value();
    } catch (const std::exception&) {
        root = Json::Value();
    }
    return true;
}

// The launcher archive lzma names, got into (or found as) archive and
// checked by its size and hashes, unpacked into jar (at most a jar's bound).
bool unpackedJar(const Location& where, const Json::Value& lzma, const VerifyLimits& limits, std::string& archive,
                 const std::string& jar, std::string& problem) {
    const std::string url = text(lzma, "url");
    // Relies on read() having checked that the size is an unsigned number.
    const unsigned long long size = member(lzma, "size").asUInt64();
    if (size > VerifyLimits::kMaxArchiveBytes) {
        problem = url + " is larger than " + std::to_string(VerifyLimits::kMaxArchiveBytes) + " bytes";
        return false;
    }
    if (!where.file(url, size, limits, archive, problem)) {
        problem = "cannot get its launcher archive: " + problem;
        return false;
    }
    FileDigest digest;
    // Both hashes are required here, unlike for the bundle: a missing one reads as "", which
    // equals no digest.
    if (!FileDigest::of(archive, digest, problem) || digest.size != size || digest.sha1 != text(lzma, "sha1") ||
        digest.sha256 != text(lzma, "sha256")) {
        problem = url + " is not the archive its manifest names (its size or hashes differ)";
        return false;
    }
    host::SafeFile out = host::SafeFile::create(jar, 0600);
    unsigned long long unpacked = 0;
    bool written = out.isOpen();
    // Decoding starts only if the jar could be created; written then turns false as soon as a
    // piece is refused or cannot be written.
    const bool decoded = written && LzmaCompressor::decompress(
                                        archive,
                                        [&](const char* data, size_t length) {
                                            // Counted before the write, so the piece that would
                                            // take the jar over its bound is not written and the
                                            // decoding stops there. This matters because the
                                            // manifest's size bounds the packed archive, not what
                                            // it unpacks to.
                                            unpacked += length;
                                            written = unpacked <= ReleaseChecks::kMaxJarBytes &&
                                                      !limits.stopped() && out.write(data, length);
                                            return written;
                                        },
                                        problem);
    if (!decoded || !written || !out.close()) {
        problem = "its launcher archive does not unpack to a jar";
        return false;
    }
    return true;
}

}  // namespace

// jarPath is set before the jar is checked, and version, jarSha1 and the rest after it, so the
// fields may be used only when this returned true.
bool PreviousRelease::read(const std::string& location, const std::vector<std::string>& keys,
                           std::ostream& progress, std::string& error, const TrustRoot* currentRoot) {
    const Location where(location);
    const std::string failed = "--previous " + location + ": ";
    const VerifyLimits limits;
    Json::Value root;
    std::string problem;
    if (!signedManifest(where, keys, currentRoot, limits, root, problem)) {
        error = failed + problem;
        return false;
    }
    const Json::Value releaseVersion = member(member(root, "release"), "version");
    const Json::Value java = member(root, "java");
    const Json::Value lzma = member(java, "lzma");
    // The size and version are converted without a further check below, so their types are settled
    // here.
    if (!releaseVersion.isUInt64() || !member(lzma, "size").isUInt64() || text(java, "sha1").empty() ||
        text(lzma, "url").empty()) {
        error = failed + "its manifest names no release version or no launcher archive";
        return false;
    }
    mScratch = std::make_unique<Scratch>();
    if (!mScratch->folder.isMade()) {
        error = failed + mScratch->folder.error();
        return false;
    }
    // Its launcher.jar, as players have it.
    progress << "previous release " << releaseVersion.asUInt64() << ": its launcher.jar from " << text(lzma, "url")
             << std::endl;
    // Fetched to this name from a server; for a local release unpackedJar() changes it to the file
    // found beside ov/.
    std::string archive = mScratch->folder.path() + "/launcher.jar.lzma";
    jarPath = mScratch->folder.path() + "/launcher.jar";
    if (!unpackedJar(where, lzma, limits, archive, jarPath, problem)) {
        error = failed + problem;
        return false;
    }
    FileDigest jarDigest;
    // The archive's hashes were checked before; this one is of the jar itself, the SHA-1 that
    // carryInto() compares with each --delta-from.
    if (!FileDigest::of(jarPath, jarDigest, problem) || jarDigest.sha1 != text(java, "sha1")) {
        error = failed + "its launcher archive does not unpack to the launcher.jar its manifest names";
        return false;
    }
    version = releaseVersion.asUInt64();
    jarSha1 = jarDigest.sha1;
    mLocation = location;
    mBundleSection = member(root, "osx");
    mirrorBases.clear();
    const Json::Value mirrors = member(lzma, "mirrors");
    if (mirrors.isArray())
        for (const Json::Value& mirror : mirrors) {
            const std::string copy = mirror.isString() ? mirror.asString() : "";
            const std::string::size_type slash = copy.rfind('/');
            if (copy.rfind("https://", 0) == 0 && slash > 8) mirrorBases.push_back(copy.substr(0, slash));
        }
    return true;
}

// Needs a successful read(), which leaves the location and the bundle's section behind. A failure
// shows only as an empty bundlePath, so the publish can go on without the old bundle.
void PreviousRelease::readBundle(std::ostream& progress) {
    if (!mScratch) return;
    const VerifyLimits limits;
    bundlePath = unpackBundle(Location(mLocation), mBundleSection, limits, mScratch->folder.path(), progress);
}

bool PreviousRelease::carryInto(ReleasePublisher::Options& options, std::ostream& progress,
                                std::string& error) const {
    // An equal number is refused too: after release 7 the next must be at least 8.
    if (options.version <= version) {
        error = "--version " + std::to_string(options.version) + " is not higher than the previous release's " +
                std::to_string(version) + ": installed launchers would refuse it";
        return false;
    }
    // The jars given are only checked, each by its SHA-1, and then replaced by the one read();
    // passing the right jar changes nothing, a wrong one stops the publish.
    for (const std::string& given : options.deltaFrom) {
        FileDigest digest;
        if (!FileDigest::of(given, digest, error)) return false;
        if (digest.sha1 != jarSha1) {
            error = "--delta-from " + given + " is not the previous release's launcher.jar (its SHA-1 is " +
                    digest.sha1 + ", the previous release's " + jarSha1 +
                    "): players do not have it; leave --delta-from out with --previous";
            return false;
        }
    }
    // From here the options name a file in this object's scratch folder.
    options.deltaFrom = {jarPath};
    // Mirrors given for the new release win as a whole; the previous ones are not merged with
    // them.
    if (options.mirrorUrls.empty() && !mirrorBases.empty()) {
        options.mirrorUrls = mirrorBases;
        progress << "mirrors of the previous release kept: " << mirrorBases.size() << std::endl;
    }
    return true;
}
