/*
 * Makes patches from earlier jars to the new one and lists in the draft's manifest those worth
 * downloading. addPatches() takes each distinct earlier jar through two methods; for each,
 * addPatch() writes the patch into the draft, has rebuildsExactly() try it, and either fills a
 * manifest entry or deletes the file. The draft runs through all of this: it gives paths and URLs
 * and takes the progress lines. Its manifest must already hold the size of the java.lzma archive,
 * since patches are weighed against it.
 */
#include "release/DeltaPublisher.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include <json/value.h>

#include "delta/PatchApplier.h"
#include "delta/PatchFormat.h"
#include "delta/PatchWriter.h"
#include "release/FileDigest.h"
#include "release/UrlPath.h"

namespace {

namespace fs = std::filesystem;

// Applies the patch as the updater does, in the pieces a download hands
// over, into rebuilt; true when the rebuilt jar is the target, byte for
// byte, with its SHA-1 and SHA-256.
bool rebuildsExactly(const std::string& earlierJar, const std::string& patch, const std::string& rebuilt,
                     const std::string& targetJar, const FileDigest& target, std::string& why) {
    PatchApplier applier(earlierJar, rebuilt);
    const bool applied = applier.applyFile(patch);
    bool exact = false;
    if (!applied) {
        why = applier.reason();
    } else if (applier.sha1() != target.sha1 || applier.sha256() != target.sha256) {
        why = "the rebuilt jar's hashes differ from the new jar's";
    } else {
        // The hashes above are the applier's own; this reads the rebuilt file back from disk and
        // compares it with the new jar.
        std::ifstream a(rebuilt, std::ios::binary);
        std::ifstream b(targetJar, std::ios::binary);
        std::vector<char> left(1 << 16);
        std::vector<char> right(1 << 16);
        exact = true;
        // Goes on while either file has bytes left, so a difference in length is noticed. With
        // 65536 and 65537 bytes the first round is equal and the second reads 0 bytes against 1.
        while (exact && (a || b)) {
            a.read(left.data(), static_cast<std::streamsize>(left.size()));
            b.read(right.data(), static_cast<std::streamsize>(right.size()));
            exact = a.gcount() == b.gcount() &&
                    std::equal(left.begin(), left.begin() + a.gcount(), right.begin());
        }
        if (!exact) why = "the rebuilt jar differs from the new jar";
    }
    // Comes after the comparison, which still needs the rebuilt file, and after reason() has been
    // read.
    applier.discard();
    return exact;
}

std::string kibibytes(unsigned long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    return text;
}

// Makes the patch from earlier by method, checks it and fills entry (left
// null, with a line on the progress, when the patch does not serve). False
// only when the patch cannot be made at all.
bool addPatch(ReleaseDraft& draft, const std::string& earlier, const std::string& jarPath, const FileDigest& target,
              const FileDigest& source, uint8_t method, unsigned long long archiveSize, Json::Value& entry,
              std::string& error) {
    const bool first = method == PatchHeader::kMethodZstdJarForm;
    const std::string jarName = fs::path(jarPath).filename().string();
    // Both methods may leave a patch between the same two jars in the draft, so the second one's
    // name carries "-ovdiff" before the extension. The two SHA-1s keep patches from different
    // earlier jars apart.
    const std::string name =
        jarName + "-" + source.sha1 + "-" + target.sha1 + (first ? "" : "-" + std::string("ovdiff")) + ".ovdelta";
    const std::string path = draft.pathOf(name);
    const std::string what = first ? std::string("patch from ") + earlier
                                   : std::string(PatchHeader::kOvDiffMethodName) + " patch from " + earlier;
    const auto start = std::chrono::steady_clock::now();
    PatchWriter::Result made;
    if (!PatchWriter::write(earlier, jarPath, path, PatchWriter::kDefaultLevel, method, made, error)) {
        error = "the " + what + ": " + error;
        return false;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string why;
    // A patch that does not rebuild the jar is deleted, and the result is still true: the null
    // entry tells the caller there is nothing to list.
    if (!rebuildsExactly(earlier, path, draft.pathOf(name + ".rebuilt"), jarPath, target, why)) {
        draft.progress << "no " << what << ": " << why << std::endl;
        fs::remove(path);
        return true;
    }
    // The patch must be strictly under half: for an archive of 1000 bytes one of 499 passes and
    // one of 500 is deleted.
    if (made.patchSize * 2 >= archiveSize) {
        draft.progress << "no " << what << ": its " << kibibytes(made.patchSize)
                       << " are not under half of the archive's " << kibibytes(archiveSize) << std::endl;
        fs::remove(path);
        return true;
    }
    FileDigest patch;
    // The size and hashes that go into the entry are taken from the patch file as it lies in the
    // draft.
    if (!FileDigest::of(path, patch, error)) return false;
    char line[200];
    // The division is sound because archiveSize cannot be 0 here: with 0 the test for half would
    // have returned already.
    std::snprintf(line, sizeof line,
                  "patch from %s%s: %s (%.2f %% of the archive), made in %.1f s, rebuilds the jar exactly",
                  source.sha1.c_str(), first ? "" : " by ovdiff-jar-form", kibibytes(patch.size).c_str(),
                  100.0 * static_cast<double>(patch.size) / static_cast<double>(archiveSize), seconds);
    draft.progress << line << std::endl;
    entry = Json::Value(Json::objectValue);
    entry["from"] = source.sha1;
    entry["method"] = PatchHeader::nameOf(method);
    entry["url"] = draft.urlOf(name);
    entry["size"] = static_cast<Json::UInt64>(patch.size);
    entry["sha1"] = patch.sha1;
    entry["sha256"] = patch.sha256;
    return true;
}

}  // namespace

bool DeltaPublisher::addPatches(ReleaseDraft& draft, const std::string& jarPath,
                                const std::vector<std::string>& earlierJars, std::string& error) {
    if (earlierJars.empty()) return true;
    FileDigest target;
    if (!FileDigest::of(jarPath, target, error)) return false;
    // A size missing from the manifest reads as 0, and then no patch can come in under half of it,
    // so none is listed.
    const unsigned long long archiveSize = draft.manifest["java"]["lzma"]["size"].asUInt64();
    Json::Value patches(Json::arrayValue);
    Json::Value differences(Json::arrayValue);  // listed after every first-method patch
    std::set<std::string> sources;
    for (const std::string& earlier : earlierJars) {
        FileDigest source;
        if (!FileDigest::of(earlier, source, error)) return false;
        // Jars are told apart by content, not by path. The same jar given twice would produce the
        // same file names and a second set of entries. insert() reports false in its second member
        // for a SHA-1 already seen.
        if (source.sha1 == target.sha1 || !sources.insert(source.sha1).second) {
            draft.progress << "no patch from " << earlier << ": it is the new jar, or an earlier --delta-from"
                           << std::endl;
            continue;
        }
        Json::Value zstd;
        if (!addPatch(draft, earlier, jarPath, target, source, PatchHeader::kMethodZstdJarForm, archiveSize, zstd,
                      error))
            return false;
        // A null value means the patch did not serve, which is no failure; the second method is
        // still tried and then stands on its own.
        if (!zstd.isNull()) patches.append(zstd);
        // The suffix-array difference of the forms where it is smaller;
        // installed updaters that know only the first method keep to it.
        Json::Value difference;
        if (!addPatch(draft, earlier, jarPath, target, source, PatchHeader::kMethodOvDiffJarForm, archiveSize,
                      difference, error))
            return false;
        if (difference.isNull()) continue;
        // At equal size the first method's patch is kept. addPatch() has already left the other
        // file in the draft by now, so it has to be deleted here along with its entry.
        if (!zstd.isNull() && difference["size"].asUInt64() >= zstd["size"].asUInt64()) {
            draft.progress << "no " << PatchHeader::kOvDiffMethodName << " patch from " << earlier
                           << ": it is not smaller than the " << PatchHeader::kMethodName << " one" << std::endl;
            std::string name;
            // The entry holds only the URL, so the file's name is won back by decoding the last
            // segment of it.
            if (UrlPath::decodeSegment(UrlPath::lastSegment(difference["url"].asString()), name))
                fs::remove(draft.pathOf(name));
            continue;
        }
        differences.append(difference);
    }
    // With earlier jars A and B and all patches kept, the list reads zstd A, zstd B, ovdiff A,
    // ovdiff B.
    for (const Json::Value& difference : differences) patches.append(difference);
    // When no patch was kept, neither key is set. Otherwise the new list replaces whatever
    // "patches" held before.
    if (!patches.empty()) {
        // What the updater checks of the jar a patch rebuilds, beside its SHA-1.
        draft.manifest["java"]["sha256"] = target.sha256;
        draft.manifest["java"]["patches"] = patches;
    }
    return true;
}
