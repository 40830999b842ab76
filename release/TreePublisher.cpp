/*
 * Builds the manifest's file listing in two passes. The first digests each file of the new bundle,
 * looks for its counterpart in the previous one and queues a BundlePatcher job only for a file
 * that is neither local nor unchanged. After the jobs have run, the second pass writes the JSON
 * entries and finds each file's downloads by the job index kept with it. The manifest gets the
 * tree only once it is complete, so a failure on the way leaves no partial listing there.
 */
#include "release/TreePublisher.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include <json/value.h>

#include "config/BundleTree.h"
#include "release/BundlePatcher.h"
#include "release/BundleZipper.h"
#include "release/FileDigest.h"

namespace {

namespace fs = std::filesystem;

// What a tree may list: no set-uid, set-gid or sticky bit, no write for
// group or others.
constexpr unsigned kModeMask = 0755;

// What the first pass learned about a file, kept for the second. A job of -1 means nothing was
// queued, which holds for local and unchanged files alike.
struct Listed {
    BundleZipper::Item item;
    FileDigest digest;
    bool unchanged = false;
    bool local = false;
    int job = -1;  // its BundlePatcher job
};

// The mask cuts the mode to at most 0755 first, so 0775 and 02775 both give "0755", and 0640 stays
// "0640".
std::string modeText(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & kModeMask);
    return text;
}

std::string mebibytes(unsigned long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// The size and hash here are those of the download itself; the file it makes has its own in the
// entry around it.
Json::Value downloadValue(const ReleaseDraft& draft, const BundlePatcher::Download& download) {
    Json::Value value(Json::objectValue);
    value["method"] = FilePatchFormat::nameOf(download.method);
    value["url"] = draft.urlOf(download.fileName);
    value["size"] = static_cast<Json::UInt64>(download.size);
    value["sha256"] = download.sha256;
    return value;
}

// Where a file may be in the previous bundle: at its path and, below a
// runtime folder (Contents/runtime/<kind>/<version>/...), at the same place
// in the previous bundle's other versions of that kind, as the updater
// looks for it.
std::vector<std::string> counterparts(const std::string& path, const std::set<std::string>& folders) {
    // The file's own path goes first, so previousFile() falls back on it before the other
    // versions.
    std::vector<std::string> paths{path};
    BundleTree::RuntimePlace place;
    if (!BundleTree::runtimePlaceOf(path, place)) return paths;
    const std::string kind = place.kind + "/";
    for (const std::string& folder : folders) {
        if (folder.compare(0, kind.size(), kind) != 0) continue;
        // Cuts the kind from the front and the "/" from the end: below
        // "Contents/runtime/jre-x64/", the folder ".../17/" gives "17", while ".../17/lib/" gives
        // "17/lib", which the search for a slash drops. Only version folders are left.
        const std::string other = folder.substr(kind.size(), folder.size() - kind.size() - 1);
        if (other != place.version && other.find('/') == std::string::npos)
            paths.push_back(kind + other + place.rest);
    }
    return paths;
}

// The previous bundle's file for a path (a link inside it stands for its
// file), the one with the same contents if any, with its digest; false when
// it has none.
bool previousFile(const std::map<std::string, std::string>& previous, const std::set<std::string>& folders,
                  const std::string& name, const std::string& sha256, std::string& path, FileDigest& digest) {
    // The first counterpart that can be read is the fallback, and only one with the same contents
    // replaces it and ends the search. For a new version 18 with 16 and 17 before it, 16 is taken
    // (the set is sorted) unless 17 holds the identical file.
    bool found = false;
    for (const std::string& candidate : counterparts(name, folders)) {
        const auto at = previous.find(candidate);
        FileDigest candidateDigest;
        std::string ignored;
        // A counterpart that cannot be digested is passed over like a missing one and does not
        // fail the release.
        if (at == previous.end() || !FileDigest::of(at->second, candidateDigest, ignored)) continue;
        if (!found || candidateDigest.sha256 == sha256) {
            path = at->second;
            digest = candidateDigest;
            found = true;
        }
        if (candidateDigest.sha256 == sha256) break;
    }
    return found;
}

// The previous bundle's files as its zip holds them, by name, and its folders.
bool readPrevious(const std::string& previousBundle, std::map<std::string, std::string>& files,
                  std::set<std::string>& folders, std::string& error) {
    std::vector<BundleZipper::Item> items;
    if (!BundleZipper::items(previousBundle, items, error)) {
        // The new bundle is read through the same call, so the text has to say which of the two
        // failed.
        error = "the previous bundle " + previousBundle + ": " + error;
        return false;
    }
    for (const BundleZipper::Item& item : items) {
        if (item.folder)
            folders.insert(item.name);
        else
            files[item.name] = item.path.string();
    }
    return true;
}

// What a player of the previous bundle fetches, summed.
struct Totals {
    unsigned long long fetched = 0;
    unsigned long long patched = 0;
    unsigned long long whole = 0;
};

// A changed file's downloads in its entry, with a line on the progress.
void addDownloads(ReleaseDraft& draft, const Listed& listed, const BundlePatcher::Result& result,
                  const std::string& from, Json::Value& entry, Totals& totals) {
    for (const std::string& note : result.notes) draft.progress << note << std::endl;
    // Listed beside a patch too, because a patch applies only to the file whose digest is its
    // "from".
    entry["whole"] = downloadValue(draft, result.whole);
    const BundlePatcher::Download& chosen = result.hasPatch ? result.patch : result.whole;
    if (result.hasPatch) {
        Json::Value patch = downloadValue(draft, result.patch);
        patch["from"] = from;
        entry["patches"].append(patch);
        totals.patched += result.patch.size;
    } else {
        totals.whole += result.whole.size;
    }
    totals.fetched += chosen.size;
    // The time is cut to one decimal, not rounded: 2.37 s becomes 23, then 2.3.
    draft.progress << "tree: " << listed.item.name << " (" << mebibytes(listed.digest.size) << "): "
                   << FilePatchFormat::nameOf(chosen.method) << " " << mebibytes(chosen.size)
                   << (result.hasPatch ? ", alone " + mebibytes(result.whole.size) : std::string()) << ", made in "
                   << static_cast<int>(chosen.seconds * 10) / 10.0 << " s" << std::endl;
}

}  // namespace

// The name must start with "classes" and end in ".jsa", and 11 is the length of the shortest such
// name, "classes.jsa". The folders are compared from the file upwards, so the kind and version
// between may be anything.
bool TreePublisher::isLocalClassData(const std::string& path) {
    const fs::path file(path);
    const std::string name = file.filename().string();
    return path.rfind("Contents/runtime/", 0) == 0 && file.parent_path().filename() == "server" &&
           file.parent_path().parent_path().filename() == "lib" && name.rfind("classes", 0) == 0 &&
           name.size() >= 11 && name.compare(name.size() - 4, 4, ".jsa") == 0;
}

bool TreePublisher::addTree(ReleaseDraft& draft, const std::string& bundle, const std::string& previousBundle,
                            std::string& error) {
    if (previousBundle.empty()) {
        draft.progress << "tree: no previous bundle (--bundle-from, --previous): players fetch the whole zip"
                       << std::endl;
        return true;
    }
    std::vector<BundleZipper::Item> items;
    if (!BundleZipper::items(bundle, items, error)) return false;
    std::map<std::string, std::string> previous;
    std::set<std::string> folders;  // the previous bundle's folders, "Contents/.../"
    if (!readPrevious(previousBundle, previous, folders, error)) return false;
    std::vector<Listed> files;
    std::vector<BundlePatcher::Job> jobs;
    bool changed = false;
    for (const BundleZipper::Item& item : items) {
        if (item.folder) continue;
        Listed listed;
        listed.item = item;
        if (!FileDigest::of(item.path.string(), listed.digest, error)) return false;
        // Only a notice: the file is still listed, with the masked mode. std::dec has to follow,
        // since std::oct stays set on the draft's stream and would print later counts in octal.
        if ((item.mode & ~kModeMask) != 0)
            draft.progress << "tree: " << item.name << " is listed with mode " << modeText(item.mode)
                           << ", not " << std::oct << item.mode << std::dec << std::endl;
        listed.local = isLocalClassData(item.name);
        std::string before;
        FileDigest previousDigest;
        const bool hasPrevious =
            previousFile(previous, folders, item.name, listed.digest.sha256, before, previousDigest);
        listed.unchanged = hasPrevious && previousDigest.sha256 == listed.digest.sha256;
        if (!listed.local && !listed.unchanged) {
            // Taken before the push, so it is the index the job is about to get.
            listed.job = static_cast<int>(jobs.size());
            jobs.push_back({item.path.string(), hasPrevious ? before : "", hasPrevious ? previousDigest.sha256 : "",
                            item.path.filename().string()});
        }
        files.push_back(listed);
        // Local files count here although they get no job, so a rebuilt class-data archive alone
        // still gets a tree. A file that was only removed does not set this; the comparison of the
        // counts below catches it.
        changed = changed || !(hasPrevious && previousDigest.sha256 == listed.digest.sha256);
    }
    if (!changed && files.size() == previous.size()) {
        // Nothing for a player of the previous bundle to fetch: the listing
        // would only make every start's manifest longer.
        draft.progress << "tree: the bundle is the previous one as it is; no tree listed" << std::endl;
        return true;
    }
    draft.progress << "tree: " << files.size() << " files; compressing and patching " << jobs.size() << " of them"
                   << std::endl;
    std::vector<BundlePatcher::Result> results;
    // The loop below reads results and jobs with the same index, so the results must come in the
    // order of the jobs.
    if (!BundlePatcher::make(jobs, draft.folder, 0, results, error)) return false;

    Json::Value tree(Json::arrayValue);
    Totals totals;
    size_t unchanged = 0;
    size_t local = 0;
    for (const Listed& listed : files) {
        Json::Value entry(Json::objectValue);
        entry["path"] = listed.item.name;
        entry["size"] = static_cast<Json::UInt64>(listed.digest.size);
        entry["mode"] = modeText(listed.item.mode);
        entry["sha256"] = listed.digest.sha256;
        // Tested before the job index, because a local file has no job either and would otherwise
        // be counted as unchanged and lose its mark.
        if (listed.local) {
            entry["local"] = "cds";
            ++local;
        } else if (listed.job < 0) {
            ++unchanged;
        } else {
            const size_t job = static_cast<size_t>(listed.job);
            addDownloads(draft, listed, results[job], jobs[job].previousSha256, entry, totals);
        }
        tree.append(entry);
    }
    draft.manifest["osx"]["tree"] = tree;
    // Needs the zip's size in the manifest already; with 0 there the share is printed as 0.00
    // instead of dividing by it. 5 MiB fetched of an 80 MiB zip gives 6.25 %.
    const unsigned long long zip = draft.manifest["osx"]["downloadsize"].asUInt64();
    char line[240];
    std::snprintf(line, sizeof line,
                  "tree: %zu unchanged, %zu made locally; a player of %s fetches %s (%.2f %% of the zip's %s): "
                  "%s of patches, %s of files alone",
                  unchanged, local, "the previous bundle",
                  mebibytes(totals.fetched).c_str(),
                  zip == 0 ? 0.0 : 100.0 * static_cast<double>(totals.fetched) / static_cast<double>(zip),
                  mebibytes(zip).c_str(), mebibytes(totals.patched).c_str(), mebibytes(totals.whole).c_str());
    draft.progress << line << std::endl;
    return true;
}
