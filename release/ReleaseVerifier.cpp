/*
 * Checks a release against its signed manifest, printing a line for each check and closing with a
 * count. verify() reads the manifest and its signatures first, and goes on to the launcher
 * archive, the patches, the bundle and the bundle's file tree only once a signature holds. The
 * stages share one Report, which counts failures, one Source, which turns a manifest URL into a
 * file on disk, and one scratch folder. Within a stage, checkDownload() obtains and digests a
 * file, the caller unpacks or inspects it, and forget() drops it. Most failures are recorded and
 * the run continues, while a stop signalled by VerifyLimits ends the stages early and fails the
 * run.
 */
#include "release/ReleaseVerifier.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "config/BundleTree.h"
#include "config/ManifestFetch.h"
#include "config/SignatureSet.h"
#include "config/ManifestTrust.h"
#include "delta/FilePatchApplier.h"
#include "delta/PatchFormat.h"
#include "host/DiskSpace.h"
#include "host/SafeFile.h"
#include "release/FileDigest.h"
#include "release/LzmaCompressor.h"
#include "release/ReleaseChecks.h"
#include "release/ReleaseFetcher.h"
#include "release/ScratchFolder.h"
#include "release/UrlPath.h"
#include "release/VerifyLimits.h"
#include "util/File.h"
#include "util/LogFile.h"
#include "util/ZipUnpacker.h"

namespace {

namespace fs = std::filesystem;

// Counts the checks and writes their lines, and the summary line at the end.
class Report {
public:
    explicit Report(std::ostream& out) : mOut(out) {}
    // Returns ok unchanged, so a caller can record a check and branch on it in one expression. The
    // endl flushes each line, which keeps progress visible while a long download runs.
    bool check(bool ok, const std::string& what) {
        mOut << (ok ? "ok: " : "FAILED: ") << what << std::endl;
        ++mChecks;
        mFailed += ok ? 0 : 1;
        return ok;
    }
    // A line that is no check of its own (a warning).
    void note(const std::string& line) { mOut << line << std::endl; }
    // A failed check prints its problem text in place of its description, so the line says what
    // went wrong.
    void add(const std::vector<ReleaseChecks::Check>& checks) {
        for (const ReleaseChecks::Check& c : checks) check(c.passed(), c.passed() ? c.what : c.problem);
    }
    bool passed() const { return mFailed == 0; }
    // "verify: 23 checks, 1 failed", with why the run ended early if it did.
    bool finish(const std::string& cutShort) {
        // The result depends on mFailed alone. cutShort only adds text to the line, so a caller
        // that ends early must have recorded a failed check for the run to fail.
        mOut << "verify: " << mChecks << " checks, " << mFailed << " failed"
             << (cutShort.empty() ? "" : " (" + cutShort + ")") << std::endl;
        return passed();
    }

private:
    std::ostream& mOut;
    unsigned mChecks = 0;
    unsigned mFailed = 0;
};

// Where the release's files come from: a folder, or the server.
class Source {
public:
    Source(const std::string& location, const std::string& scratch, const VerifyLimits& limits)
        : mRemote(location.rfind("https://", 0) == 0), mLocation(location), mScratch(scratch), mLimits(limits) {
        // Two steps up from the manifest: for /srv/out/meta/launcher.json the folder is /srv/out,
        // and file() looks there for the downloads by name. The path is made absolute first, so
        // that a bare file name still has parents to step up to.
        if (!mRemote) mFolder = fs::absolute(fs::path(location)).parent_path().parent_path();
    }

    bool manifest(std::string& bytes, std::string& problem) const {
        return read(mLocation, VerifyLimits::kMaxManifestBytes, bytes, problem);
    }
    // The signature file at "<manifest>" + suffix.
    bool signature(const std::string& suffix, std::string& bytes, std::string& problem) const {
        return read(mLocation + suffix, VerifyLimits::kMaxSignatureBytes, bytes, problem);
    }
    // The file a URL of the manifest names, in path; at most maxBytes. A
    // fetched file is removed by forget() once it has served.
    bool file(const std::string& url, unsigned long long maxBytes, std::string& path, std::string& problem) {
        std::string name;
        if (!UrlPath::decodeSegment(UrlPath::lastSegment(url), name)) {
            problem = url + ": its last segment names no file";
            return false;
        }
        if (!mRemote) {
            path = (mFolder / name).string();
            // Opened only to prove that the file can be read and to describe why not; the handle
            // ends with this block and the caller opens the path again. maxBytes plays no part
            // here, since checkDownload() compares the size afterwards.
            host::SafeFile opened = host::SafeFile::open(path, host::SafeFile::Mode::Read);
            if (!opened.isOpen()) problem = url + ": " + path + " is " + host::describe(opened.status());
            return opened.isOpen();
        }
        // Unknown free space is treated like too little. The reserve is added on top of the file's
        // own bytes, so a download that would just fit but eat into the reserve is refused before
        // any transfer.
        const std::optional<unsigned long long> free = host::freeBytes(mScratch);
        if (!free || *free < maxBytes + VerifyLimits::kFreeReserveBytes) {
            problem = url + ": its " + std::to_string(maxBytes) + " bytes do not fit in " + mScratch + " (" +
                      (free ? std::to_string(*free) + " bytes free" : std::string("its free space is unknown")) +
                      ", " + std::to_string(VerifyLimits::kFreeReserveBytes) + " kept free); not fetched";
            return false;
        }
        // A new number for each fetch, starting at download-1, so a mirror's copy never overwrites
        // the first copy, which is still needed while the mirrors are checked.
        path = mScratch + "/download-" + std::to_string(++mFetched);
        return ReleaseFetcher::fetchToFile(url, maxBytes, mLimits, path, problem, &mFinalUrl);
    }
    // Where the last file's redirects led; empty when none were followed.
    const std::string& finalUrl() const { return mFinalUrl; }
    void forget(const std::string& path) const {
        // For a folder the path is the release's own file, which must not be deleted; only fetched
        // copies in the scratch folder are. An empty path means nothing was obtained, so callers
        // may call this without testing first.
        if (!mRemote || path.empty()) return;
        std::error_code ignored;
        fs::remove(path, ignored);
    }

private:
    bool read(const std::string& where, unsigned long long maxBytes, std::string& bytes, std::string& problem) const {
        return ReleaseFetcher::read(where, maxBytes, mLimits, bytes, problem);
    }

    bool mRemote;
    std::string mLocation;
    std::string mScratch;
    const VerifyLimits& mLimits;
    std::string mFinalUrl;
    fs::path mFolder;
    int mFetched = 0;
};

// A missing key, a value of another type and a parent that is no object all give an empty string,
// so callers need no type checks of their own. The isObject() test matters because get() on a
// value such as an array or a string is an error in JsonCpp.
std::string text(const Json::Value& object, const char* key) {
    const Json::Value value = object.isObject() ? object.get(key, Json::Value()) : Json::Value();
    return value.isString() ? value.asString() : "";
}

// Gives a null value when the key or the parent object is missing, so lookups can be nested, as in
// member(member(osx, "64"), "jre").
Json::Value member(const Json::Value& object, const char* key) {
    return object.isObject() ? object.get(key, Json::Value()) : Json::Value();
}

// What the manifest says of one download, and the most a release may hold.
struct Download {
    std::string what;  // "launcher archive"
    std::string sha1;
    std::string sha256;
    // Kept as raw JSON so that checkDownload() can report a missing or mistyped size as a failed
    // check instead of converting it.
    Json::Value size;
    // The verifier's own ceiling for this kind of file, separate from the size the manifest
    // claims.
    unsigned long long maxBytes;
    bool sha256Only = false;  // a download of the bundle's tree, named by its SHA-256 alone
};

// A download the manifest names: fetched (or found) from url, then its
// size, SHA-1 and SHA-256. path is set when it is there. A size past the
// release's bound is refused before anything is fetched.
bool checkDownload(Report& report, Source& source, const Download& d, const std::string& url, std::string& path) {
    // The return value and path answer different questions: true means that all checks held, while
    // a path that is set means that a file is there, even if its size or hashes are wrong. Callers
    // pass an empty path and must hand it to forget() in both cases.
    const std::string& what = d.what;
    const Json::Value& size = d.size;
    if (!report.check(url.rfind("https://", 0) == 0 && UrlPath::isWellFormed(url),
                      what + " URL " + url + (url.rfind("https://", 0) == 0 ? "" : " is not https://")))
        return false;
    if (!report.check(size.isUInt64(), what + " size in the manifest" + (size.isUInt64() ? "" : ": none"))) return false;
    if (size.asUInt64() > d.maxBytes)
        return report.check(false, what + " " + url + " is larger than " + std::to_string(d.maxBytes) +
                                       " bytes, the most a release may hold (the manifest gives " +
                                       std::to_string(size.asUInt64()) + "); not fetched");
    std::string problem;
    // The manifest's size, not the larger ceiling, is passed as the limit, so a server copy is
    // held to what the manifest promises.
    if (!source.file(url, size.asUInt64(), path, problem)) {
        report.check(false, what + ": " + problem);
        // file() sets path before it tries to fetch or open, so it is cleared here to keep the
        // rule that a path that is set means a file is there.
        path.clear();
        return false;
    }
    if (!source.finalUrl().empty()) report.note(what + " " + url + " redirected to " + source.finalUrl());
    FileDigest digest;
    if (!FileDigest::of(path, digest, problem)) return report.check(false, what + ": " + problem);
    // One line for the size, one for both hashes: a copy of other bytes is
    // one fault.
    if (!report.check(size.asUInt64() == digest.size, what + " " + url + " size " + std::to_string(digest.size) +
                                                          " (manifest: " + std::to_string(size.asUInt64()) + ")"))
        return false;
    // These downloads carry an empty sha1, so comparing it as below would fail for every one of
    // them.
    if (d.sha256Only)
        return report.check(d.sha256 == digest.sha256,
                            what + " " + url + " SHA-256 " + digest.sha256 + " (manifest: " + d.sha256 + ")");
    return report.check(d.sha1 == digest.sha1 && d.sha256 == digest.sha256,
                        what + " " + url + " SHA-1 " + digest.sha1 + ", SHA-256 " + digest.sha256 + " (manifest: " +
                            d.sha1 + ", " + d.sha256 + ")");
}

// Every other copy a manifest lists for a download (an array of URLs), with
// the same checks; each is removed once checked.
void checkMirrors(Report& report, Source& source, const Download& d, const Json::Value& mirrors,
                  const VerifyLimits& limits) {
    // Mirrors are optional: a key that is absent, or null, adds no check.
    if (mirrors.isNull()) return;
    if (!report.check(mirrors.isArray(), d.what + " mirrors: not a list of URLs")) return;
    for (const Json::Value& mirror : mirrors) {
        if (limits.stopped()) return;
        std::string path;
        checkDownload(report, source, {d.what + " (mirror)", d.sha1, d.sha256, d.size, d.maxBytes, d.sha256Only},
                      mirror.isString() ? mirror.asString() : std::string("(no URL)"), path);
        source.forget(path);
    }
}

// what: "signature", or the name of the one addressed by the manifest's hash.
// The file may hold several signatures (SignatureSet); one must be the key's.
bool checkSignature(Report& report, const std::string& what, const std::string& key, const std::string& manifest,
                    const std::string& signature, const std::string& signatureProblem) {
    std::vector<SignatureSet::Entry> entries;
    std::string line;
    bool verified = false;
    // The read problem is tested first, because a file that could not be read would otherwise be
    // reported as badly formed.
    if (!signatureProblem.empty()) {
        line = what + ": no file (" + signatureProblem + ")";
    } else if (!SignatureSet::read(signature, entries)) {
        line = what + ": not base64 of 64 bytes on one line (or one signature per line, after its key)";
    } else {
        const SignatureSet::Count count = SignatureSet::signers(manifest, entries, {key});
        // Only one key is passed in, so a valid signature by it gives a count of exactly 1.
        // Entries by other keys in the same file neither help nor hurt.
        verified = count.signers == 1;
        if (count.unavailable)
            line = what + ": signatures cannot be checked here";
        else if (count.weakKey && !verified)
            line = what + ": the key is a weak key (not the canonical encoding of a point of prime order)";
        else
            line = what + (verified ? " verifies with the key" : " does not verify with the key over these bytes");
    }
    return report.check(verified, line);
}

void checkRelease(Report& report, const Json::Value& root, std::chrono::system_clock::time_point now) {
    const Json::Value release = member(root, "release");
    const Json::Value version = member(release, "version");
    report.check(version.isIntegral() && version.isUInt64(),
                 "release.version " + (version.isUInt64() ? std::to_string(version.asUInt64()) : "missing"));
    const std::string expires = text(release, "expires");
    long long until = 0;
    // The cast drops fractions of a second and the comparison below is strict: at 100.9 seconds
    // now counts as 100, so an expiry of 100 has passed and one of 101 still holds.
    const long long nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (!ManifestTrust::parseUtcTime(expires, until))
        report.check(false, "release.expires \"" + expires + "\" is not a UTC time like 2027-01-20T00:00:00Z");
    else
        report.check(until > nowSeconds, "release.expires " + expires + (until > nowSeconds ? "" : ": passed"));
}

// The launcher archive: the download and its mirrors, the jar it unpacks
// to (decoding stops at the jar's bound, the deadline or a stop) and that
// jar's Main.
void checkLauncherArchive(Report& report, Source& source, const Json::Value& root, const std::string& scratch,
                          const VerifyLimits& limits) {
    const Json::Value java = member(root, "java");
    if (!report.check(java.isObject(), std::string("the manifest's \"java\" section") +
                                           (java.isObject() ? "" : ": missing, so no player gets the game")))
        return;
    const Json::Value lzma = member(java, "lzma");
    const Download download = {"launcher archive", text(lzma, "sha1"), text(lzma, "sha256"), member(lzma, "size"),
                               VerifyLimits::kMaxArchiveBytes};
    std::string path;
    // Goes on when the file is there even though a hash or the size was wrong, so one run also
    // reports whether the archive unpacks and what its jar holds. It stops only if no file was
    // obtained.
    const bool fetched = checkDownload(report, source, download, text(lzma, "url"), path) || !path.empty();
    checkMirrors(report, source, download, member(lzma, "mirrors"), limits);
    if (!fetched || limits.stopped()) return;
    const std::string jar = scratch + "/launcher.jar";
    host::SafeFile out = host::SafeFile::create(jar, 0600);
    std::string error;
    bool written = out.isOpen();
    unsigned long long size = 0;
    // decompress() hands over the output in pieces, and a false from the callback ends the
    // decoding. If the jar could not be created, written is already false and decoding is not
    // attempted.
    const bool unpacked = written && LzmaCompressor::decompress(
                                         path,
                                         [&](const char* data, size_t length) {
                                             // Counted before the test, so the piece that crosses
                                             // the limit is refused and not written: with a limit
                                             // of 100, pieces of 60 and 50 bytes leave 60 on disk
                                             // and size at 110. That size also tells the code
                                             // below why decoding ended.
                                             size += length;
                                             // Past the jar's limit nothing more is decoded.
                                             written = size <= ReleaseChecks::kMaxJarBytes && !limits.stopped() &&
                                                       out.write(data, length);
                                             return written;
                                         },
                                         error);
    // The archive has served at this point whether or not it unpacked, so it is removed before the
    // early return below can skip it.
    source.forget(path);
    // All three causes leave written false, so they are told apart in this order: too large, then
    // stopped, then a failed write. If none applies, the decoder's own message stays in error.
    if (size > ReleaseChecks::kMaxJarBytes)
        error = "it unpacks to more than " + std::to_string(ReleaseChecks::kMaxJarBytes) +
                " bytes, the most a jar may hold; nothing more of it is decoded";
    else if (limits.stopped())
        error = limits.stopReason();
    else if (!written)
        error = "cannot write " + jar;
    // close() runs only when everything was written, and it must succeed before the jar is hashed
    // and inspected by path below.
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
void checkPatches(Report& report, Source& source, const Json::Value& root, const VerifyLimits& limits) {
    const Json::Value java = member(root, "java");
    const Json::Value patches = member(java, "patches");
    // Patches are optional, so a manifest without a list adds no check. This also covers a missing
    // java section, which checkLauncherArchive() has already reported.
    if (!patches.isArray()) return;
    for (const Json::Value& patch : patches) {
        if (limits.stopped()) return;
        const std::string what = "patch from " + text(patch, "from");
        const Download download = {what, text(patch, "sha1"), text(patch, "sha256"), member(patch, "size"),
                                   VerifyLimits::kMaxPatchBytes};
        std::string path;
        const bool fetched = checkDownload(report, source, download, text(patch, "url"), path);
        checkMirrors(report, source, download, member(patch, "mirrors"), limits);
        // Stricter than for the archive: a patch with a wrong size or hash is dropped without
        // reading its header. The file may still be there, so it has to be forgotten before the
        // next patch.
        if (!fetched) {
            source.forget(path);
            continue;
        }
        host::SafeFile file = host::SafeFile::open(path, host::SafeFile::Mode::Read);
        char bytes[PatchHeader::kSize] = {};
        PatchHeader header;
        // Stands when the file cannot be opened or is shorter than a header; decode() can replace
        // it with its own reason. Once the header decodes, the text is cleared, and an empty
        // problem is what makes the check pass.
        std::string problem = "its header cannot be read";
        if (file.isOpen() && file.read(bytes, sizeof bytes) == static_cast<long long>(sizeof bytes) &&
            PatchHeader::decode(bytes, header, problem)) {
            problem.clear();
            // The three tests compare the header with the manifest in turn, and only the first
            // mismatch is named.
            if (PatchHeader::methodNamed(text(patch, "method")) != header.method)
                problem = "its method \"" + text(patch, "method") + "\" is not its header's " +
                          PatchHeader::nameOf(header.method);
            else if (header.sourceSha1 != text(patch, "from"))
                problem = "it applies to the jar with SHA-1 " + header.sourceSha1;
            else if (header.targetSha1 != text(java, "sha1"))
                problem = "it makes the jar with SHA-1 " + header.targetSha1 + ", not the manifest's";
        }
        // Lets go of the open file before its path is removed, since some platforms refuse to
        // delete a file that is open.
        file = host::SafeFile();
        source.forget(path);
        report.check(problem.empty(), what + (problem.empty() ? " makes the manifest's launcher.jar" : ": " + problem));
    }
}

// The bundle's tree, when the manifest lists one: the updater's reader takes
// it; it lists exactly the regular files of the unpacked zip with their
// sizes and SHA-256; each file compressed alone makes the file; each patch
// is there with its size and SHA-256 (the previous release's files, which
// they start from, are not at hand).
void checkTree(Report& report, Source& source, const Json::Value& root, const std::string& bundle,
               const std::string& scratch, const VerifyLimits& limits) {
    if (!member(member(root, "osx"), "tree").isArray()) return;
    // BundleTree reads text, so the parsed manifest is written out as JSON again for it.
    const BundleTree tree = BundleTree::of(Json::writeString(Json::StreamWriterBuilder(), root), "osx");
    if (!report.check(tree.usable(), "the bundle's tree" + (tree.usable() ? "" : ": " + tree.problem()))) return;
    std::set<std::string> zipped;
    std::error_code code;
    for (fs::recursive_directory_iterator it(bundle + "/Contents", code), end; !code && it != end; it.increment(code))
        if (!it->is_symlink() && it->is_regular_file()) zipped.insert(fs::relative(it->path(), bundle).string());
    std::set<std::string> listed;
    for (const BundleTree::File& file : tree.files()) {
        // Returning here also skips the final search for unlisted files, which would otherwise
        // blame files that this loop had not reached yet.
        if (limits.stopped()) return;
        listed.insert(file.path);
        FileDigest digest;
        std::string problem;
        const bool there = FileDigest::of(bundle + "/" + file.path, digest, problem);
        report.check(there && digest.size == file.size && digest.sha256 == file.sha256,
                     "tree " + file.path + (there ? (digest.size == file.size && digest.sha256 == file.sha256
                                                         ? " is the zip's"
                                                         : ": not the zip's (size or SHA-256)")
                                                  : ": not in the zip"));
        // Fetches one source of the file and then its mirrors. Only the main copy's result and
        // path go back to the caller, who must forget that path; mirror copies are removed inside
        // checkMirrors().
        auto fetch = [&](const BundleTree::Source& download, const std::string& what, std::string& path) {
            const Download d = {what, "", download.sha256, Json::Value(static_cast<Json::UInt64>(download.size)),
                                VerifyLimits::kMaxBundleBytes, true};
            const bool fetched = checkDownload(report, source, d, download.url, path);
            Json::Value mirrors(Json::arrayValue);
            for (const std::string& mirror : download.mirrors) mirrors.append(mirror);
            if (!download.mirrors.empty()) checkMirrors(report, source, d, mirrors, limits);
            return fetched;
        };
        if (file.whole) {
            std::string path;
            if (fetch(*file.whole, "tree " + file.path + " (" + file.whole->method + ")", path)) {
                FilePatchApplier::Plan plan;
                FilePatchFormat::methodFromName(file.whole->method, plan.method);
                // The same output path serves every file of the tree, so discard() is called on
                // each applier before the next one starts.
                plan.output = scratch + "/tree-file";
                plan.targetSize = file.size;
                plan.targetSha256 = file.sha256;
                plan.reserve = VerifyLimits::kFreeReserveBytes;
                FilePatchApplier applier(plan);
                // A whole file has to be made from its download alone. A method that needs a
                // reference file therefore fails the check without being applied.
                const bool made = !FilePatchFormat::needsReference(plan.method) && applier.applyFile(path);
                applier.discard();
                report.check(made, "tree " + file.path + " (" + file.whole->method + ") makes the file" +
                                       (made ? "" : ": " + applier.reason()));
            }
            source.forget(path);
        }
        for (const BundleTree::Source& patch : file.patches) {
            std::string path;
            // The result is not needed, because checkDownload() has already recorded any failure.
            // The hash is cut to 12 characters only to keep the line short.
            fetch(patch, "tree " + file.path + " (" + patch.method + " from " + patch.from.substr(0, 12) + ")", path);
            source.forget(path);
        }
    }
    // The other half of the comparison: the loop above finds listed files that the zip lacks, this
    // one finds files in the zip that the tree leaves out. Only failures are printed here.
    for (const std::string& path : zipped)
        if (listed.count(path) == 0) report.check(false, "tree: the zip's " + path + " is not listed");
}

// The bundle: the download, the tree it unpacks to as the updater unpacks
// it, and what that tree holds.
void checkBundle(Report& report, Source& source, const Json::Value& root, const std::string& key,
                 const std::string& scratch, const VerifyLimits& limits) {
    const Json::Value osx = member(root, "osx");
    if (!report.check(osx.isObject() && !text(osx, "applink").empty(),
                      std::string("the manifest's \"osx\" section") +
                          (osx.isObject() && !text(osx, "applink").empty()
                               ? ""
                               : ": missing or without applink, so every installed launcher counts itself outdated")))
        return;
    const Download download = {"bundle", text(osx, "downloadhash"), text(osx, "downloadsha256"),
                               member(osx, "downloadsize"), VerifyLimits::kMaxBundleBytes};
    std::string path;
    // As with the launcher archive, a bundle with a wrong size or hash is still unpacked and
    // checked, so that one run shows as many faults as it can.
    const bool fetched = checkDownload(report, source, download, text(osx, "applink"), path) || !path.empty();
    checkMirrors(report, source, download, member(osx, "downloadmirrors"), limits);
    if (!fetched || limits.stopped()) return;
    const std::string bundle = scratch + "/Bundle.app";
    std::error_code code;
    fs::create_directories(bundle, code);
    LogFile log(scratch + "/unpack.txt", false, false);
    const bool unpacked = ZipUnpacker::unpackFile(File(path), File(bundle), nullptr, log);
    // Removed before the result is checked, so a bundle that fails to unpack does not leave its
    // download behind. It also frees the space before checkTree() fetches more.
    source.forget(path);
    if (!report.check(unpacked, "bundle unpacks as the updater unpacks it")) return;
    FileDigest app;
    std::string error;
    FileDigest::of(bundle + "/Contents/MacOS/launcher", app, error);
    // The test for an empty hash is needed because a missing executable and a missing apphash
    // would both be empty and compare equal.
    report.check(!app.sha1.empty() && app.sha1 == text(osx, "apphash"),
                 "bundle executable SHA-1 " + (app.sha1.empty() ? std::string("missing") : app.sha1) +
                     " (manifest: " + text(osx, "apphash") + ")");
    const std::string runtime = text(member(member(osx, "64"), "jre"), "version");
    // The checks that follow take the runtime version as input, so without it neither they nor the
    // tree check can run.
    if (!report.check(!runtime.empty(), "the manifest names the runtime version" +
                                            (runtime.empty() ? std::string(": no, osx/64/jre/version is missing")
                                                             : " " + runtime)))
        return;
    std::vector<ReleaseChecks::Check> checks;
    ReleaseChecks::bundle(bundle, runtime, key, checks, false);
    report.add(checks);
    const std::string warning = ReleaseChecks::baseArchiveWarning(bundle, runtime);
    // Printed as a note, so it is seen but does not count as a check or fail the run.
    if (!warning.empty()) report.note(warning);
    checkTree(report, source, root, bundle, scratch, limits);
}

}  // namespace

bool ReleaseVerifier::verify(const std::string& publicKeyBase64, const std::string& manifestLocation,
                             std::ostream& out, std::chrono::system_clock::time_point now) {
    // The temporary limits live until this call returns, which is long enough for the Source that
    // refers to them.
    return verify(publicKeyBase64, manifestLocation, out, VerifyLimits(), now);
}

bool ReleaseVerifier::verify(const std::string& publicKeyBase64, const std::string& manifestLocation,
                             std::ostream& out, const VerifyLimits& limits, std::chrono::system_clock::time_point now,
                             bool keyOfRoot) {
    Report report(out);
    ScratchFolder scratch(fs::temp_directory_path().string(), "orvanta-verify-");
    if (!scratch.isMade()) return report.check(false, "a scratch folder: " + scratch.error()) && report.finish("");
    if (manifestLocation.rfind("http://", 0) == 0) {
        report.check(false, manifestLocation + ": players fetch the manifest over https:// only");
        return report.finish("");
    }
    Source source(manifestLocation, scratch.path(), limits);
    std::string manifest, signature, problem, signatureProblem;
    if (!source.manifest(manifest, problem)) {
        report.check(false, "manifest: " + problem);
        return report.finish("");
    }
    report.check(true, "manifest " + manifestLocation + " (" + std::to_string(manifest.size()) + " bytes)");
    // The result is not tested: a failure leaves its reason in signatureProblem, which
    // checkSignature() turns into a failed check.
    source.signature(".sig", signature, signatureProblem);
    const bool plain = checkSignature(report, "signature", publicKeyBase64, manifest, signature, signatureProblem);
    // The copy a launcher asks for by the manifest's SHA-256 when a cache
    // holds a stale signature under the plain name.
    const std::string addressed = ManifestFetch::signatureUrlFor("", manifest);
    std::string byHash, byHashProblem;
    source.signature(addressed, byHash, byHashProblem);
    // Either signature is enough to go on, but both are recorded as checks. If one copy is missing
    // or stale, the rest of the release is still examined and the run fails in the end.
    const bool byName = checkSignature(report, "signature launcher.json" + addressed, publicKeyBase64, manifest,
                                       byHash, byHashProblem);
    // Until a signature holds, the manifest is anyone's: nothing it names
    // is fetched.
    if (!plain && !byName) return report.finish("nothing the manifest names was fetched: its signature failed");

    Json::Value root;
    try {
        Json::Reader reader;
        // Text that does not parse, or whose top level is not an object, leaves root null, so the
        // one isObject() test below covers every case. The catch is needed because JsonCpp throws
        // on input nested too deeply instead of returning false.
        if (!reader.parse(manifest, root, false) || !root.isObject()) root = Json::Value();
    } catch (const std::exception&) {
        root = Json::Value();
    }
    if (!root.isObject()) {
        report.check(false, manifestLocation + " is not a JSON object");
        return report.finish("");
    }
    checkRelease(report, root, now);
    checkLauncherArchive(report, source, root, scratch.path(), limits);
    checkPatches(report, source, root, limits);
    // keyOfRoot changes only the key handed to the bundle checks; the manifest's signatures above
    // are checked with publicKeyBase64 in both cases.
    if (!limits.stopped()) checkBundle(report, source, root, keyOfRoot ? "" : publicKeyBase64, scratch.path(), limits);
    // The stages return quietly when they are stopped, so this is where a stop becomes part of the
    // result.
    if (limits.stopped()) {
        // Cut short without a failed check of its own: the run still fails.
        if (report.passed()) report.check(false, "the rest of the release: " + limits.stopReason());
        return report.finish(limits.stopReason());
    }
    return report.finish("");
}
