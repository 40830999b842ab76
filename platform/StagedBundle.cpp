/*
 * Takes a new bundle tree from an empty staging folder to the installed place, working through
 * open directory handles. The calls build on each other: the constructor makes the folder, the
 * caller extracts into path(), takeExtractedTree() opens the tree, then markExecutables(), check()
 * and swapIn() act on it. The identity noted in takeExtractedTree() is what swapIn() compares with
 * the tree that ends up installed.
 */
#include "platform/StagedBundle.h"

#include <utility>

#include "host/FaultInjection.h"
#include "host/PathUtilities.h"
#include "util/SHA1.h"

namespace {

using host::DirectoryHandle;
using host::SafeFile;
using Entry = DirectoryHandle::Entry;

const char* const kLauncher = "MacOS/launcher";
const char* const kUpdaterExecutable = "Orvanta Updater.app/Contents/MacOS/nativeUpdater";
const char* const kContents = "Contents";

// The SHA-1 of an open file, "" when it cannot be read whole.
std::string sha1Of(SafeFile file) {
    if (!file.isOpen()) return "";
    SHA1 hash;
    std::string piece(64 * 1024, '\0');
    while (true) {
        long long n = file.read(&piece[0], piece.size());
        // A read that fails midway gives "" as well, so the hash of a partial file never gets out.
        if (n < 0) return "";
        if (n == 0) return hash.final();
        // Hashes just the bytes read, since the buffer's tail may hold older data: 70,000 bytes
        // may come as 65,536 and then 4,464.
        hash.update(piece.substr(0, static_cast<size_t>(n)));
    }
}

// The version folders of a kind folder (real folders, never links).
std::vector<std::string> versionsIn(const DirectoryHandle& kind) {
    std::vector<std::string> names, versions;
    kind.names(names);
    for (const std::string& name : names)
        if (kind.entryAt(name) == Entry::Directory) versions.push_back(name);
    return versions;
}

}  // namespace

StagedBundle::StagedBundle(const DirectoryHandle& bundleDir, const std::string& name, std::string path)
    : mBundleDir(bundleDir), mName(name), mPath(std::move(path)) {
    // The old entry goes first, because openOrCreateDirectory would otherwise take over a folder
    // left by an earlier run, with its files.
    mBundleDir.removeEntry(mName);
    mStaging = mBundleDir.openOrCreateDirectory(mName);
    // Without an identity takeExtractedTree() would have nothing to compare with, so the handle is
    // dropped and isOpen() tells the caller.
    if (!mStaging.identity(mStagingIdentity)) mStaging = DirectoryHandle();
}

std::string StagedBundle::takeExtractedTree() {
    host::FileIdentity now;
    // The extraction writes by path, while mStaging stays with the folder first made. Opening the
    // name afresh shows whether both are still the same folder; if not, the files went somewhere
    // else.
    DirectoryHandle atName = mBundleDir.openBeneath(mName);
    if (!atName.identity(now) || !(now == mStagingIdentity))
        return "the staging folder " + mPath + " was replaced while the archive was extracted";
    bool link = false;
    mContents = mStaging.openBeneath(kContents, &link);
    if (!mContents.isOpen())
        return link ? mPath + "/Contents is a link" : std::string("the archive holds no Contents/MacOS/launcher");
    mContents.identity(mIdentity);
    return "";
}

void StagedBundle::markRuntimePrograms(const DirectoryHandle& home) {
    DirectoryHandle bin = home.openBeneath("bin");
    std::vector<std::string> names;
    bin.names(names);
    for (const std::string& name : names)
        if (bin.entryAt(name) == Entry::File) bin.setFileMode(name, 0755);
    // Java starts child processes through this helper, which lies outside bin and so is missed by
    // the loop.
    home.setFileMode("lib/jspawnhelper", 0755);
}

std::vector<std::string> StagedBundle::markExecutables(const std::string& kindRelative) {
    const DirectoryHandle kind = mContents.openBeneath(kindRelative);
    std::vector<std::string> binFolders;
    for (const std::string& version : versionsIn(kind)) {
        markRuntimePrograms(kind.openBeneath(version));
        // With kindRelative "runtime/jre-x64" and a version folder "17", this gives mPath +
        // "/Contents/runtime/jre-x64/17/bin".
        binFolders.push_back(mPath + "/Contents/" + kindRelative + "/" + version + "/bin");
    }
    mContents.setFileMode(kLauncher, 0755);
    mContents.setFileMode(kUpdaterExecutable, 0755);
    return binFolders;
}

std::string StagedBundle::check(const std::string& expectedLauncherHash, const std::string& kindRelative) {
    SafeFile launcher = mContents.openFile(kLauncher, SafeFile::Mode::Read);
    if (launcher.status() == SafeFile::Status::Missing) return "the archive holds no Contents/MacOS/launcher";
    if (!launcher.isOpen())
        return "the new launcher " + mPath + "/Contents/" + kLauncher + " is " + host::describe(launcher.status());
    mLauncherHash = sha1Of(std::move(launcher));
    // An empty expected hash skips the comparison; the computed one is kept either way for
    // launcherHash().
    if (!expectedLauncherHash.empty() && mLauncherHash != expectedLauncherHash)
        return "the new launcher's SHA-1 " + mLauncherHash + " is not the expected " + expectedLauncherHash;
    // A tree may come without a runtime and passes here; one that brings a runtime needs at least
    // one version folder.
    if (mContents.entryAt("runtime") == Entry::Missing) return "";
    const std::string kindPath = mPath + "/Contents/" + kindRelative;
    const DirectoryHandle kind = mContents.openBeneath(kindRelative);
    const std::vector<std::string> versions = versionsIn(kind);
    if (versions.empty()) return "the archive's runtime has no version in " + kindPath;
    for (const std::string& version : versions)
        if (!kind.openBeneath(version + "/bin").isOpen())
            return "the archive's runtime " + kindPath + "/" + version + " has no bin folder";
    return "";
}

std::vector<std::string> StagedBundle::names() const {
    std::vector<std::string> names;
    mContents.names(names);
    return names;
}

bool StagedBundle::contentsIsChecked(const DirectoryHandle& bundleDir) const {
    host::FileIdentity now;
    // An identity that cannot be read counts as a mismatch, so swapIn() refuses in doubt.
    return bundleDir.openBeneath(kContents).identity(now) && now == mIdentity;
}

StagedBundle::Swap StagedBundle::swapIn(const DirectoryHandle& bundleDir, const std::string& setAsideName,
                                        const std::function<void()>& onMoveIn, std::string& problem) {
    const host::ExchangeResult exchanged = mStaging.exchangeEntry(kContents, bundleDir, kContents);
    if (exchanged == host::ExchangeResult::Exchanged) {
        // Compared after the exchange, because the name could come to lead to another tree between
        // an earlier look and the exchange itself.
        if (contentsIsChecked(bundleDir)) return Swap::Exchanged;
        mStaging.exchangeEntry(kContents, bundleDir, kContents);
        problem = "the tree swapped in was not the one checked; swapped back";
        return Swap::Refused;
    }
    // Failed ends the attempt with no rename made; a result that is neither Exchanged nor Failed
    // goes on to the renames below.
    if (exchanged == host::ExchangeResult::Failed) {
        problem = "the new bundle cannot be swapped in";
        return Swap::Refused;
    }
    // Two renames under the same journal; recovery finishes or undoes them.
    onMoveIn();
    host::faultPoint("set the installed bundle aside");
    // The new tree still occupies Contents in the staging folder, so the installed one needs a
    // name of its own there.
    if (!bundleDir.moveEntry(kContents, mStaging, setAsideName)) {
        problem = "the installed bundle cannot be set aside";
        return Swap::Refused;
    }
    host::faultPoint("move the new bundle into place");
    if (!mStaging.moveEntry(kContents, bundleDir, kContents) || !contentsIsChecked(bundleDir)) {
        // The undo runs backwards: whatever reached Contents returns to the staging folder first,
        // which frees the name for the set-aside tree.
        if (bundleDir.entryAt(kContents) != Entry::Missing) bundleDir.moveEntry(kContents, mStaging, kContents);
        mStaging.moveEntry(setAsideName, bundleDir, kContents);
        problem = "the new bundle cannot be moved in, or what was moved in is not the tree checked";
        return Swap::Refused;
    }
    // Flushes the folder that holds the staging folder, where the new Contents was just entered,
    // before the old tree is renamed again.
    host::syncDirectory(host::folderOf(mPath));
    host::faultPoint("move the set-aside bundle into the staging folder");
    // Contents in the staging folder is free by now, so the old tree takes the name an exchange
    // would have given it.
    mStaging.moveEntry(setAsideName, mStaging, kContents);
    return Swap::MovedIn;
}
