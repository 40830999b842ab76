/*
 * Turns a jar, an app bundle and signing keys into a signed release folder. publish first refuses
 * bad input, loads the signers and reads the previous release if one is named; only then does it
 * make a staging folder beside the destination. A ReleaseDraft passes through the steps that add
 * files to that folder and fields to the manifest, until finish signs the manifest and renames the
 * folder into place. The signature covers the manifest's exact text, so no field may change after
 * finish.
 */
#include "release/ReleasePublisher.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <json/value.h>
#include <json/writer.h>

#include "config/ManifestTrust.h"
#include "host/DurableFiles.h"
#include "host/PrivateFile.h"
#include "release/BundleKeys.h"
#include "release/BundleZipper.h"
#include "release/DeltaPublisher.h"
#include "release/ReleaseChecks.h"
#include "release/ReleaseDraft.h"
#include "release/ReleaseSigners.h"
#include "release/BundleKeys.h"
#include "release/ScratchFolder.h"
#include "release/UrlPath.h"
#include "release/FileDigest.h"
#include "release/LzmaCompressor.h"
#include "release/MirrorPublisher.h"
#include "release/PreviousRelease.h"
#include "release/SigningKey.h"
#include "release/TreePublisher.h"
#include "util/Base64.h"
#include "util/SHA256.h"

namespace {

namespace fs = std::filesystem;

std::string mebibytes(unsigned long long bytes) {
    // 1572864 gives "1.5 MiB"; even the largest 64-bit size needs only 20 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// jsoncpp's Value has constructors for its own integer types, so an unsigned long long could be
// ambiguous without the cast where UInt64 is another type.
Json::Value sizeValue(unsigned long long size) { return Json::Value(static_cast<Json::UInt64>(size)); }

bool writeFile(const fs::path& path, const std::string& bytes, std::string& error) {
    if (!host::writeFileDurably(path.string(), bytes)) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

// The folder a path names, without a trailing "/".
fs::path folderPath(const std::string& path) {
    // A trailing "/" leaves an empty last component, so "/a/Name.app/" is cut to its parent path
    // "/a/Name.app"; otherwise the stem, filename and parent taken from it later would be wrong.
    // ".." is resolved in the text alone, without looking at links.
    const fs::path absolute = fs::absolute(fs::path(path)).lexically_normal();
    return absolute.has_filename() ? absolute : absolute.parent_path();
}

// What can be told from the options alone, before anything is read.
bool checkOptions(const ReleasePublisher::Options& options, std::string& error) {
    if (options.baseUrl.rfind("https://", 0) != 0 || options.baseUrl.size() <= 8) {
        error = "--base-url must be an https:// URL, not \"" + options.baseUrl + "\"";
        return false;
    }
    // urlOf appends "/" and a file name, which after a "?" or "#" would land in the query or
    // fragment.
    if (!UrlPath::isWellFormed(options.baseUrl) || options.baseUrl.find_first_of("?#") != std::string::npos) {
        error = "--base-url \"" + options.baseUrl +
                "\" holds characters a URL cannot hold as written (or a query or fragment); "
                "percent-encode them";
        return false;
    }
    if (options.expiresDays == 0) {
        error = "--expires-days must be at least 1";
        return false;
    }
    std::error_code code;
    // symlink_status does not follow a link at the end of the path, so a link to a bundle folder
    // is refused.
    if (!fs::is_directory(fs::symlink_status(folderPath(options.bundle), code))) {
        error = "--bundle " + options.bundle + " is not a folder";
        return false;
    }
    if (!options.bundleFrom.empty() && !fs::is_directory(fs::symlink_status(folderPath(options.bundleFrom) / "Contents", code))) {
        error = "--bundle-from " + options.bundleFrom + " is not a bundle folder (it has no Contents)";
        return false;
    }
    const fs::path out = folderPath(options.out);
    // An empty folder passes. A link counts as existing, even a dangling one, and is refused; so
    // is a folder that is_empty cannot read, since it then returns false.
    if (fs::exists(fs::symlink_status(out, code)) &&
        !(fs::is_directory(fs::symlink_status(out, code)) && fs::is_empty(out, code))) {
        error = "--out " + out.string() + " already exists; a release goes into a new folder";
        return false;
    }
    // publish makes its staging folder in this parent, so it must be there already.
    if (!fs::is_directory(out.parent_path(), code)) {
        error = "--out " + out.string() + ": its parent folder does not exist";
        return false;
    }
    return true;
}

// How the release is offered: "published" always, "rolloutdays" for a
// phased rollout, "critical" for one that skips the phasing.
void addPhasing(ReleaseDraft& draft, const ReleasePublisher::Options& options) {
    Json::Value& release = draft.manifest["release"];
    release["published"] = ManifestTrust::formatUtcTime(
        std::chrono::duration_cast<std::chrono::seconds>(options.now.time_since_epoch()).count());
    // critical wins: with both options set, rolloutdays is left out. A rolloutDays of 0 writes no
    // field either.
    if (options.critical) {
        release["critical"] = true;
    } else if (options.rolloutDays > 0) {
        release["rolloutdays"] = static_cast<Json::UInt64>(options.rolloutDays);
        draft.progress << "phased rollout: offered to all installed players after " << options.rolloutDays
                       << " days" << std::endl;
    }
}

// A file of the draft renamed to a name that holds its SHA-256 before its
// extension (launcher.jar.lzma becomes launcher.jar.<sha256>.lzma): a name
// that never stands for other contents, so that no cache can pair one
// release's manifest with another release's file.
bool nameByContent(ReleaseDraft& draft, std::string& name, const FileDigest& digest, std::string& error) {
    // The last dot splits the name: in launcher.jar.lzma it is at index 12, giving launcher.jar
    // and .lzma. The name must hold a dot, or substr(npos) throws; the callers append .lzma or
    // .zip. digest must be of the finished file, as nothing is hashed again here.
    const std::string::size_type dot = name.rfind('.');
    const std::string addressed = name.substr(0, dot) + "." + digest.sha256 + name.substr(dot);
    std::error_code code;
    fs::rename(draft.pathOf(name), draft.pathOf(addressed), code);
    if (code) {
        error = "cannot name " + draft.pathOf(name) + " by its content: " + code.message();
        return false;
    }
    name = addressed;
    return true;
}

// The Java launcher: its LZMA-alone archive and the "java" section.
bool addLauncherArchive(ReleaseDraft& draft, const std::string& jarPath, std::string& error) {
    // Hashes both the plain jar and the compressed archive: java.sha1 describes the jar itself,
    // the java.lzma fields the download. The URL is built after nameByContent has put the hash
    // into name.
    FileDigest jar;
    if (!FileDigest::of(jarPath, jar, error)) return false;
    std::string name = fs::path(jarPath).filename().string() + ".lzma";
    draft.progress << "compressing " << jarPath << " (" << mebibytes(jar.size) << ")" << std::endl;
    if (!LzmaCompressor::compress(jarPath, draft.pathOf(name), error)) return false;
    FileDigest archive;
    if (!FileDigest::of(draft.pathOf(name), archive, error) || !nameByContent(draft, name, archive, error))
        return false;
    draft.progress << "compressed into " << name << " (" << mebibytes(archive.size) << ")" << std::endl;
    Json::Value& java = draft.manifest["java"];
    java["sha1"] = jar.sha1;
    java["lzma"]["url"] = draft.urlOf(name);
    java["lzma"]["sha1"] = archive.sha1;
    java["lzma"]["sha256"] = archive.sha256;
    java["lzma"]["size"] = sizeValue(archive.size);
    return true;
}

// The bundle: its zip and the "osx" section with the runtime it brings.
bool addBundle(ReleaseDraft& draft, const std::string& bundlePath, const std::string& runtimeVersion,
               std::string& error) {
    const fs::path bundle = folderPath(bundlePath);
    const fs::path executable = bundle / "Contents" / "MacOS" / "launcher";
    std::error_code code;
    FileDigest app;
    // The executable must itself be a regular file, not a link. A file that cannot be hashed gets
    // the same message as a missing one.
    if (!fs::is_regular_file(fs::symlink_status(executable, code)) ||
        !FileDigest::of(executable.string(), app, error)) {
        error = "--bundle " + bundle.string() + " has no executable Contents/MacOS/launcher";
        return false;
    }
    std::string name = bundle.stem().string() + ".zip";
    draft.progress << "zipping " << bundle.string() << std::endl;
    if (!BundleZipper::zip(bundle.string(), draft.pathOf(name), error)) return false;
    FileDigest zip;
    if (!FileDigest::of(draft.pathOf(name), zip, error) || !nameByContent(draft, name, zip, error)) return false;
    if (zip.size > ReleaseChecks::kMaxBundleZipBytes) {
        error = "the bundle zip is " + mebibytes(zip.size) + ", larger than the " +
                mebibytes(ReleaseChecks::kMaxBundleZipBytes) + " a release may name";
        return false;
    }
    draft.progress << "zipped " << mebibytes(zip.size) << " into " << name << std::endl;
    // The player's first download, under a name that stays: the bundle
    // itself inside, for a download page to link to.
    const std::string first = bundle.stem().string() + ".zip";
    // Must follow the rename in nameByContent: both zips start as Name.zip for Name.app, and that
    // name is free again only then. This one puts its entries under Name.app/ and is not named in
    // the manifest.
    if (!BundleZipper::zip(bundle.string(), draft.pathOf(first), error, {}, bundle.filename().string() + "/"))
        return false;
    draft.progress << "a new player's download: " << first << " (holds " << bundle.filename().string()
                   << "; link it from the download page)" << std::endl;
    Json::Value& osx = draft.manifest["osx"];
    // The SHA-1 of Contents/MacOS/launcher alone; the download fields below are those of the zip.
    osx["apphash"] = app.sha1;
    osx["applink"] = draft.urlOf(name);
    osx["downloadhash"] = zip.sha1;
    osx["downloadsha256"] = zip.sha256;
    osx["downloadsize"] = sizeValue(zip.size);
    osx["64"]["jre"]["version"] = runtimeVersion;
    return true;
}

// The manifest and its signature, then every file flushed, then the
// folder renamed into place.
bool finish(ReleaseDraft& draft, const ReleaseSigners& signers, const fs::path& out, std::string& error) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    // This one string is signed, hashed and written: text serialized again with other spacing
    // would not match the signature.
    const std::string text = Json::writeString(writer, draft.manifest) + "\n";
    std::string signatures;
    if (!signers.sign(text, signatures, error)) return false;
    const fs::path folder(draft.folder);
    const std::string addressed = sha256(text);
    if (addressed.empty()) {
        error = "cannot hash the manifest";
        return false;
    }
    // The signature also under a name that changes with the manifest: a
    // cache that pairs a fresh manifest with a stale launcher.json.sig
    // cannot do so under this name.
    if (!writeFile(folder / "ov" / "launcher.json", text, error) ||
        !writeFile(folder / "ov" / "launcher.json.sig", signatures, error) ||
        !writeFile(folder / "ov" / ("launcher.json." + addressed + ".sig"), signatures, error))
        return false;
    std::error_code code;
    // The iterator does not enter ov, whose files writeFile has already handed to
    // writeFileDurably.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, code)) {
        if (entry.is_regular_file() && !host::syncFile(entry.path().string())) {
            error = "cannot flush " + entry.path().string();
            return false;
        }
    }
    // Contents first, then the rename, then the parent folder that records it: a crash in between
    // must not leave a release under its final name with files missing.
    if (!host::syncDirectory(folder.string()) || !host::renamePath(folder.string(), out.string()) ||
        !host::syncDirectory(out.parent_path().string())) {
        error = "cannot move the release into " + out.string();
        return false;
    }
    return true;
}

}  // namespace

std::string ReleasePublisher::utcTime(std::chrono::system_clock::time_point time) {
    return ManifestTrust::formatUtcTime(
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count());
}

bool ReleasePublisher::publish(const Options& given, std::ostream& progress, std::string& error) {
    if (!checkOptions(given, error)) return false;
    Options options = given;
    std::vector<std::string> keyFiles{options.keyFile};
    keyFiles.insert(keyFiles.end(), options.moreKeyFiles.begin(), options.moreKeyFiles.end());
    std::vector<BundleKeys::Executable> executables;
    std::string ignored;
    std::vector<std::string> builtInKeys;
    // A failed read is not an error yet: builtInKeys then stays empty, and the signers and the
    // bundle check below decide.
    if (BundleKeys::read(folderPath(options.bundle).string(), executables, ignored) && !executables.empty())
        builtInKeys = executables.front().record.keys;
    ReleaseSigners signers;
    if (!signers.load(keyFiles, options.rootFile, builtInKeys, progress, error)) return false;
    // Everything a player will run, before anything is written. With a
    // root given, its release keys decide, not the keys built in.
    std::vector<ReleaseChecks::Check> checks;
    ReleaseChecks::jar(options.jar, "--jar " + options.jar, checks);
    ReleaseChecks::bundle(folderPath(options.bundle).string(), options.runtimeVersion,
                          signers.rootGiven() ? "" : signers.firstPublicKey(), checks);
    error = ReleaseChecks::firstProblem(checks);
    if (!error.empty()) return false;
    const std::string warning = ReleaseChecks::baseArchiveWarning(folderPath(options.bundle).string(),
                                                                  options.runtimeVersion);
    if (!warning.empty()) progress << "orvanta-release: " << warning << std::endl;
    // The release players have now, checked with the keys the bundle trusts.
    PreviousRelease previous;
    if (!options.previous.empty()) {
        // Unlike the read above, a failure here ends the publish, since the previous release is
        // checked against these keys. With a root given, that root is passed too.
        if (!BundleKeys::read(folderPath(options.bundle).string(), executables, error) ||
            !previous.read(options.previous, executables.front().record.keys, progress, error,
                           signers.rootGiven() ? &signers.root() : nullptr) ||
            !previous.carryInto(options, progress, error))
            return false;
        // A bundle folder given in the options takes the place of the previous release's own; the
        // addTree call below chooses by the same test.
        if (options.bundleFrom.empty()) previous.readBundle(progress);
    }

    std::string baseUrl = options.baseUrl;
    while (baseUrl.size() > 8 && baseUrl.back() == '/') baseUrl.pop_back();
    const fs::path out = folderPath(options.out);
    // Built beside the destination, on its file system, so that one rename
    // puts it in place.
    ScratchFolder staging(out.parent_path().string(), "." + out.filename().string() + ".publishing-");
    std::error_code code;
    if (!staging.isMade() || !fs::create_directory(fs::path(staging.path()) / "ov", code)) {
        error = staging.isMade() ? "cannot make " + staging.path() + "/ov: " + code.message() : staging.error();
        return false;
    }
    ReleaseDraft draft(staging.path(), baseUrl, progress);
    draft.manifest["release"]["version"] = static_cast<Json::UInt64>(options.version);
    // Days of 24 hours: 30 gives 720 hours after options.now, the same moment that "published" is
    // taken from.
    const std::string expires =
        utcTime(options.now + std::chrono::hours(24) * static_cast<long long>(options.expiresDays));
    draft.manifest["release"]["expires"] = expires;
    addPhasing(draft, options);

    // The first step to fail stops the chain, and the staging folder is then not kept. finish must
    // stay last, because it signs the manifest the others fill in.
    if (!addLauncherArchive(draft, options.jar, error) ||
        !DeltaPublisher::addPatches(draft, options.jar, options.deltaFrom, error) ||
        !addBundle(draft, options.bundle, options.runtimeVersion, error) ||
        !TreePublisher::addTree(draft, folderPath(options.bundle).string(),
                                options.bundleFrom.empty() ? previous.bundlePath
                                                           : folderPath(options.bundleFrom).string(),
                                error) ||
        !MirrorPublisher::addMirrors(draft, options.mirrorUrls, error) || !finish(draft, signers, out, error))
        return false;
    // finish has renamed the folder away, so staging must no longer treat it as its own to remove.
    staging.keep();
    progress << "release " << options.version << " (expires " << expires << ") in " << out.string() << std::endl;
    // The advice follows the order players need: a manifest uploaded first would name files they
    // cannot fetch yet.
    if (!executables.empty())
        progress << "players fetch the manifest from " << executables.front().record.manifestUrl() << ": upload "
                 << (out / "ov").string() << " there, after the other files to " << baseUrl << std::endl;
    return true;
}
