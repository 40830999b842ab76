/*
 * Builds the new tree beside the installed one from three sources: installed files that already
 * match, downloads applied to or unpacked without an installed file, and archives dumped by the
 * new runtime. plan() fills two records that the later calls read: mFetches, and mInstalledPaths
 * with one entry per listed file. The order is plan(), checkSpace(), copyUnchanged(), apply() for
 * each fetch once its download is there, then makeLocalFiles(), which needs a complete runtime in
 * the tree. Paths are walked through DirectoryHandle, component by component, when folders are
 * made.
 */
#include "tasks/BundleTreeBuild.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <utility>

#include "delta/FilePatchApplier.h"
#include "host/ChildProcess.h"
#include "host/DirectoryHandle.h"
#include "host/FaultInjection.h"
#include "host/PathUtilities.h"
#include "platform/InstallJournal.h"
#include "platform/Installation.h"
#include "util/Digest.h"
#include "util/DiskBudget.h"
#include "util/LogFile.h"
#include "util/ZipUnpacker.h"

namespace {

using host::DirectoryHandle;

const char* const kContents = "Contents";
const char* const kDownloads = "downloads";
constexpr size_t kCopyBuffer = 1 << 20;
// A class-data archive takes a few seconds to write; a runtime that takes
// far longer is stuck.
constexpr std::chrono::minutes kLocalFileLimit{3};

// The SHA-256 of the regular file at relative below the folder (no link
// followed on the way); "" when it cannot be read.
std::string sha256Below(const DirectoryHandle& folder, const std::string& relative) {
    host::SafeFile file = folder.openFile(relative, host::SafeFile::Mode::Read);
    // The empty answer cannot be mistaken for a digest: a file of zero bytes still gets the hash
    // of no data. plan() relies on this to tell a missing file from a different one.
    if (!file.isOpen()) return "";
    Digest digest(Digest::Kind::SHA256);
    std::string buffer(kCopyBuffer, '\0');
    while (true) {
        const long long n = file.read(&buffer[0], buffer.size());
        // A read that fails midway gives up the whole hash, so the digest of a part never reaches
        // a comparison.
        if (n < 0) return "";
        if (n == 0) return digest.final();
        digest.update(buffer.data(), static_cast<size_t>(n));
    }
}

// The folder of relative's last component below root, made where missing
// (a link on the way is replaced by a real folder).
DirectoryHandle folderFor(const DirectoryHandle& root, const std::string& relative) {
    // For "Contents/MacOS/launcher" this opens "Contents", then "MacOS", and returns that handle
    // when no further slash is found; the last component is left to the caller. A path without a
    // slash gives a closed handle, which callers report as a folder that cannot be made.
    size_t end = relative.find('/');
    if (end == std::string::npos) return DirectoryHandle();
    DirectoryHandle folder = root.openOrCreateDirectory(relative.substr(0, end));
    while (folder.isOpen()) {
        const size_t start = end + 1;
        end = relative.find('/', start);
        if (end == std::string::npos) return folder;
        folder = folder.openOrCreateDirectory(relative.substr(start, end - start));
    }
    return folder;
}

std::string nameOf(const std::string& relative) { return host::lastComponentOf(relative); }

}  // namespace

BundleTreeBuild::BundleTreeBuild(BundleTree tree, const std::string& applicationDir, LogFile& log)
    : mTree(std::move(tree)),
      mBundle(InstallJournal::bundleOfApplicationDir(applicationDir)),
      mFolder(Installation::bundleTreePath(applicationDir)),
      mLog(log) {}

const BundleTree::Source& BundleTreeBuild::sourceOf(const Fetch& fetch) const {
    const BundleTree::File& file = mTree.files()[fetch.file];
    // With two patches listed, source 0 or 1 picks a patch and 2 the whole file. Dereferencing
    // whole relies on plan(), which sets that index only after checking that a whole file is
    // listed.
    return fetch.source < file.patches.size() ? file.patches[fetch.source] : *file.whole;
}

unsigned long long BundleTreeBuild::fetchedBytes() const {
    unsigned long long total = 0;
    for (const Fetch& fetch : mFetches) total = DiskBudget::total(total, sourceOf(fetch).size);
    return total;
}

std::vector<std::string> BundleTreeBuild::installedCounterparts(const std::string& path) const {
    // The listed path comes first, so a file in the same place is looked at before those of other
    // versions.
    std::vector<std::string> paths{path};
    BundleTree::RuntimePlace place;
    if (!BundleTree::runtimePlaceOf(path, place)) return paths;
    const DirectoryHandle kindFolder = DirectoryHandle(mBundle).openBeneath(place.kind);
    std::vector<std::string> names;
    kindFolder.names(names);
    // Sorted so that the choice between several installed versions does not depend on the order in
    // which the folder is read.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (name != place.version && kindFolder.entryAt(name) == DirectoryHandle::Entry::Directory)
            paths.push_back(place.kind + "/" + name + place.rest);
    return paths;
}

std::string BundleTreeBuild::plan() {
    // Both records are reset, so a second plan() does not add to the first. After a problem they
    // may be filled in part and are not meant to be used.
    mFetches.clear();
    mInstalledPaths.assign(mTree.files().size(), "");
    if (mBundle.empty() || !mTree.usable()) return "the application is not in a bundle, or its file list is unusable";
    const DirectoryHandle bundle(mBundle);
    if (!bundle.isOpen()) return "the bundle " + mBundle + " cannot be opened";
    for (size_t i = 0; i < mTree.files().size(); ++i) {
        const BundleTree::File& file = mTree.files()[i];
        // Such a file gets neither a fetch nor an installed path, which leaves it to
        // makeLocalFiles().
        if (file.madeLocally) continue;
        Fetch fetch;
        fetch.file = i;
        bool unchanged = false, found = false, anyInstalled = false;
        for (const std::string& candidate : installedCounterparts(file.path)) {
            const std::string installed = sha256Below(bundle, candidate);
            if (installed.empty()) continue;
            anyInstalled = true;
            // An exact match wins even when an earlier candidate already offered a patch: the
            // fetch prepared so far is dropped by the continue below, and nothing is downloaded
            // for this file.
            if (installed == file.sha256) {
                mInstalledPaths[i] = candidate;
                unchanged = true;
                break;
            }
            // The first usable patch is kept, while the outer loop goes on hashing the other
            // candidates in search of an exact match. A patch whose method name is not recognised
            // is skipped like one that starts from another file.
            for (size_t p = 0; p < file.patches.size() && !found; ++p) {
                if (file.patches[p].from != installed ||
                    !FilePatchFormat::methodFromName(file.patches[p].method, fetch.method))
                    continue;
                fetch.source = p;
                fetch.installedSha256 = installed;
                fetch.installedPath = candidate;
                found = true;
            }
        }
        if (unchanged) continue;
        // The whole file is the last resort, and its method must do without a reference, because
        // no installed path is recorded for it.
        if (!found && file.whole && FilePatchFormat::methodFromName(file.whole->method, fetch.method) &&
            !FilePatchFormat::needsReference(fetch.method)) {
            fetch.source = file.patches.size();
            found = true;
        }
        // The two texts tell apart that no candidate could be read and that some were read but fit
        // no patch.
        if (!found)
            return !anyInstalled ? "the installed " + file.path + " is missing or unreadable, and no whole copy is listed"
                                 : "the installed " + file.path + " is not one a listed patch starts from";
        // Named by the hash of the download itself, not of the file made from it, so a later run
        // that needs the same bytes looks under the same name and can continue them.
        fetch.downloadPath = mFolder + "/" + kDownloads + "/" + sourceOf(fetch).sha256;
        mFetches.push_back(std::move(fetch));
    }
    return "";
}

std::string BundleTreeBuild::checkSpace() const {
    unsigned long long largest = 0;
    // Only the largest download counts, because apply() removes one before the next is queued. For
    // a tree of 100 MB with downloads of 5 and 3 MB, 105 MB are needed. The tree counts in full,
    // since copied files take new room as well.
    for (const Fetch& fetch : mFetches) largest = std::max(largest, sourceOf(fetch).size);
    const unsigned long long needed = DiskBudget::total(mTree.totalSize(), largest);
    if (DiskBudget(mBundle).fits(needed)) return "";
    return "the new tree and its largest download (" + std::to_string(needed) + " bytes) do not fit the disk of " +
           mBundle;
}

std::string BundleTreeBuild::copyUnchanged() {
    const DirectoryHandle bundle(mBundle);
    const std::string treeName = host::lastComponentOf(mFolder);
    // A link under this name is removed first, so that the tree is not built in whatever folder it
    // points to.
    if (bundle.entryAt(treeName) == DirectoryHandle::Entry::Link) bundle.removeEntry(treeName);
    const DirectoryHandle folder = bundle.openOrCreateDirectory(treeName);
    if (!folder.isOpen()) return "the folder " + mFolder + " cannot be made";
    host::faultPoint("clear the folder of the new tree");
    // What an earlier run left half built is not reused; the copies below start from an empty
    // tree.
    folder.removeEntry(kContents);
    // The downloads this plan continues stay; any other goes.
    const DirectoryHandle downloads = folder.openOrCreateDirectory(kDownloads);
    std::vector<std::string> names;
    downloads.names(names);
    for (const std::string& name : names) {
        const bool continued = std::any_of(mFetches.begin(), mFetches.end(), [&](const Fetch& fetch) {
            const std::string& target = nameOf(fetch.downloadPath);
            // Matches the finished download, its ".partial" and anything that extends that name,
            // such as ".partial.record".
            return name == target || name.rfind(target + ".partial", 0) == 0;
        });
        if (!continued) downloads.removeEntry(name);
    }
    if (!folder.openOrCreateDirectory(kContents).isOpen()) return "the folder " + mFolder + "/Contents cannot be made";
    host::faultPoint("copy the unchanged files into the new tree");
    for (size_t i = 0; i < mTree.files().size(); ++i) {
        // Empty for files that are fetched or made locally; those come later.
        if (mInstalledPaths[i].empty()) continue;
        const std::string problem = copyFile(mTree.files()[i], mInstalledPaths[i]);
        if (!problem.empty()) return problem;
    }
    return "";
}

std::string BundleTreeBuild::copyFile(const BundleTree::File& file, const std::string& installedPath) {
    host::SafeFile source = DirectoryHandle(mBundle).openFile(installedPath, host::SafeFile::Mode::Read);
    if (!source.isOpen()) return "the installed " + file.path + " cannot be read";
    const DirectoryHandle root(mFolder);
    const DirectoryHandle folder = folderFor(root, file.path);
    if (!folder.isOpen()) return "the folder of " + file.path + " cannot be made in " + mFolder;
    // The file takes its final name only at commit(), so any return before that leaves no
    // incomplete file in the tree under that name.
    DirectoryHandle::PendingFile target(folder, nameOf(file.path));
    if (!target.isOpen()) return mFolder + "/" + file.path + " cannot be made";
    DiskBudget budget(mFolder);
    Digest digest(Digest::Kind::SHA256);
    std::string buffer(kCopyBuffer, '\0');
    while (true) {
        const long long n = source.read(&buffer[0], buffer.size());
        if (n < 0) return "the installed " + file.path + " cannot be read";
        if (n == 0) break;
        // The digest takes the same buffer that is written, so the check after the loop covers the
        // very bytes of the copy and not a second reading of the source.
        digest.update(buffer.data(), static_cast<size_t>(n));
        if (!target.write(buffer.data(), static_cast<size_t>(n)) || !budget.spend(static_cast<uint64_t>(n)))
            return "the disk is full while " + file.path + " is copied";
    }
    // Checked as it was copied: a file changed since the plan is refused.
    if (digest.final() != file.sha256) return "the installed " + file.path + " changed while it was copied";
    // Set before the commit, so the file already has its mode when it appears under its name.
    target.setMode(ZipUnpacker::keptMode(file.mode));
    if (!target.commit()) return mFolder + "/" + file.path + " cannot be written";
    return "";
}

std::string BundleTreeBuild::apply(size_t i) {
    // The index must lie below fetches().size(), and the download must be complete at its path.
    // The listing is reached through fetch.file, because fetches are numbered apart from files.
    const Fetch& fetch = mFetches[i];
    const BundleTree::File& file = mTree.files()[fetch.file];
    const DirectoryHandle root(mFolder);
    // Makes the parent folders as well; the applier below is given just a path to write to.
    const DirectoryHandle folder = folderFor(root, file.path);
    if (!folder.isOpen()) return "the folder of " + file.path + " cannot be made in " + mFolder;
    FilePatchApplier::Plan plan;
    plan.method = fetch.method;
    if (FilePatchFormat::needsReference(fetch.method)) {
        // Hashed by the plan; a reference changed since then makes a file
        // that fails its own SHA-256, which is checked as it is written.
        plan.reference = mBundle + "/" + fetch.installedPath;
    }
    plan.output = mFolder + "/" + file.path;
    plan.targetSize = file.size;
    plan.targetSha256 = file.sha256;
    FilePatchApplier applier(plan);
    host::faultPoint("apply a fetched file to the new tree");
    const bool made = applier.applyFile(fetch.downloadPath);
    // Removed whether or not the file was made, and before the next download is queued; the space
    // check counts on that.
    DirectoryHandle(mFolder + "/" + kDownloads).removeEntry(nameOf(fetch.downloadPath));
    if (!made) {
        applier.discard();
        return file.path + " could not be made from its " + FilePatchFormat::nameOf(fetch.method) +
               " download: " + applier.reason();
    }
    if (!folder.setFileMode(nameOf(file.path), ZipUnpacker::keptMode(file.mode)))
        return "the mode of " + mFolder + "/" + file.path + " cannot be set";
    return "";
}

void BundleTreeBuild::makeLocalFiles() {
    for (const BundleTree::File& file : mTree.files()) {
        if (!file.madeLocally) continue;
        // The problem ends in the log and is not returned, so one failed archive stops neither the
        // others nor the installation.
        std::string problem;
        host::faultPoint("make a class-data archive of the new runtime");
        if (!makeLocalFile(file, problem))
            mLog << "The class-data archive " << file.path << " was not made (" << problem
                 << "); the new runtime starts without it" << std::endl;
    }
}

bool BundleTreeBuild::makeLocalFile(const BundleTree::File& file, std::string& problem) {
    // The runtime whose archive it is: the path up to its "lib" folder.
    const size_t lib = file.path.rfind("/lib/");
    if (lib == std::string::npos) {
        problem = "it lies in no runtime's lib folder";
        return false;
    }
    const DirectoryHandle root(mFolder);
    const DirectoryHandle folder = folderFor(root, file.path);
    const std::string name = nameOf(file.path);
    const std::string temporary = name + ".partial";
    // A leftover from an interrupted dump is cleared first, so the check after the run cannot take
    // it for a new archive.
    if (!folder.isOpen() || !folder.removeEntry(temporary)) {
        problem = "its folder cannot be made";
        return false;
    }
    // For "Contents/runtime/jre-x64/18/lib/server/x" the home is the build's folder plus
    // "Contents/runtime/jre-x64/18", so the java started is the new one and not the installed one.
    const std::string home = mFolder + "/" + file.path.substr(0, lib);
    // The JVM is told to dump its shared class data to the temporary name, next to where the
    // archive belongs. Cutting the name off the path keeps the trailing slash.
    std::vector<std::string> arguments{"-Xshare:dump", "-XX:SharedArchiveFile=" + mFolder + "/" +
                                                          file.path.substr(0, file.path.size() - name.size()) +
                                                          temporary};
    // The archive for a machine without compressed object pointers.
    if (name.find("nocoops") != std::string::npos) arguments.insert(arguments.begin(), "-XX:-UseCompressedOops");
    int exitCode = -1;
    host::ChildProcessError error;
    if (!host::runChildProcess(home + "/bin/java", arguments, kLocalFileLimit, exitCode, error)) {
        problem = error.reason;
        return false;
    }
    // An exit code of 0 is not enough; a regular file must also be there under the temporary name.
    if (exitCode != 0 || folder.entryAt(temporary) != DirectoryHandle::Entry::File) {
        folder.removeEntry(temporary);
        problem = home + "/bin/java -Xshare:dump ended with " + std::to_string(exitCode);
        return false;
    }
    // The mode comes first and the rename last, so the archive appears under its real name
    // finished or not at all.
    if (!folder.setFileMode(temporary, ZipUnpacker::keptMode(file.mode)) ||
        !folder.moveEntry(temporary, folder, name)) {
        folder.removeEntry(temporary);
        problem = "it cannot be put in place";
        return false;
    }
    return true;
}

void BundleTreeBuild::discard() {
    // plan() refuses an empty bundle path and the caller then discards, so this is reached with no
    // folder to remove.
    if (mBundle.empty()) return;
    DirectoryHandle(mBundle).removeEntry(host::lastComponentOf(mFolder));
}
