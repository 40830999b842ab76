/*
 * Builds the names of the updater's temporary files and decides which of them a clean-up may take.
 * downloadTargets() is the base list: unfinished() adds the decoded files to it, and
 * stalePartials() turns it into partial files and records, less those still continued. The lists
 * are plain text made without looking at the disk; remove() then acts on what is really there.
 */
#include "util/TemporaryNames.h"

#include <algorithm>
#include <ostream>

#include "host/DirectoryHandle.h"
#include "host/PathUtilities.h"
#include "util/LogFile.h"

namespace {

// The folder without the separators before the name ("a//b" is "a", "b").
TemporaryNames::Entry entryOf(const std::string& path) {
    std::string folder = host::folderOf(path);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return {folder, host::lastComponentOf(path)};
}

// Compares split names, so "/t//_tmpJava.lzma" and "/t/_tmpJava.lzma" are one entry. Links are not
// resolved.
bool sameEntry(const TemporaryNames::Entry& a, const TemporaryNames::Entry& b) {
    return a.folder == b.folder && a.name == b.name;
}

}  // namespace

std::string TemporaryNames::bundleDownload(const std::string& tmpDir) { return tmpDir + "/tmpLauncher.tmp"; }

// The name "/_tmpJava" joined to the folder keeps its own slash: the path
// holds a doubled separator, which the file system reads as one.
std::string TemporaryNames::runtimeArchiveBase(const std::string& tmpDir) { return tmpDir + "//_tmpJava"; }

std::string TemporaryNames::launcherPrefix(const std::string& launcherDir) { return launcherDir + "/launcher"; }

// Both clean-up lists start from this one, so a new kind of download has to be added here or its
// remains stay behind.
std::vector<TemporaryNames::Entry> TemporaryNames::downloadTargets(const std::string& tmpDir,
                                                                   const std::string& launcherDir) {
    return {entryOf(bundleDownload(tmpDir)), entryOf(runtimeDownload(runtimeArchiveBase(tmpDir))),
            entryOf(launcherDownload(launcherPrefix(launcherDir))), entryOf(launcherPatch(launcherPrefix(launcherDir)))};
}

std::vector<TemporaryNames::Entry> TemporaryNames::unfinished(const std::string& tmpDir,
                                                              const std::string& launcherDir) {
    std::vector<Entry> entries = downloadTargets(tmpDir, launcherDir);
    entries.push_back(entryOf(runtimeDecoded(runtimeArchiveBase(tmpDir))));
    entries.push_back(entryOf(launcherDecoded(launcherPrefix(launcherDir))));
    return entries;
}

std::vector<TemporaryNames::Entry> TemporaryNames::stalePartials(const std::string& tmpDir,
                                                                 const std::string& launcherDir,
                                                                 const std::vector<std::string>& continuedTargets) {
    std::vector<Entry> stale;
    for (const Entry& target : downloadTargets(tmpDir, launcherDir)) {
        const bool continued =
            std::any_of(continuedTargets.begin(), continuedTargets.end(),
                        [&target](const std::string& path) { return sameEntry(entryOf(path), target); });
        if (continued) continue;
        // Named whether or not they exist, since remove() passes over missing entries.
        stale.push_back({target.folder, partialOf(target.name)});
        stale.push_back({target.folder, recordOf(target.name)});
    }
    return stale;
}

// Each entry stands alone: a folder that does not open or a name that is missing is skipped
// without a line, and a removal that fails is not logged and does not stop the rest.
void TemporaryNames::remove(const std::vector<Entry>& entries, LogFile& log, const std::string& what) {
    for (const Entry& entry : entries) {
        host::DirectoryHandle folder(entry.folder);
        if (!folder.isOpen() || folder.entryAt(entry.name) == host::DirectoryHandle::Entry::Missing) continue;
        if (folder.removeEntry(entry.name)) log << what << " " << entry.path() << std::endl;
    }
}
