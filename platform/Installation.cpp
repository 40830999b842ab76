/*
 * Swaps new application bundles, Java runtimes and launcher jars into place so that a crash at any
 * step leaves something the next start can finish or undo. New content is prepared beside the
 * installed one. For bundles and runtimes, a journal is then written, the folders are moved, and
 * the journal is removed once the result is settled. recover() reads the journals and folders left
 * behind and picks completion or rollback; installStaged() runs it before its own work and shares
 * settleFromFolders() with it. File locks on the bundle and runtime folders keep recovery and
 * installation apart, and a lock adopted from the updater stands in for the bundle's own.
 */
#include "platform/Installation.h"

#include <algorithm>
#include <ostream>
#include <thread>
#include <utility>

#include "host/CurrentDirectory.h"
#include "host/DirectoryHandle.h"
#include "host/DurableFiles.h"
#include "host/FaultInjection.h"
#include "host/FileManager.h"
#include "host/PathUtilities.h"
#include "platform/PlatformCommon.h"
#include "platform/StagedBundle.h"
#include "util/File.h"
#include "util/LogFile.h"
#include "util/TemporaryNames.h"
#include "util/ZipUnpacker.h"

namespace {

using host::DirectoryHandle;
using Entry = DirectoryHandle::Entry;

// The staged tree of a self-update and, while the file system cannot swap,
// the installed one set aside, inside the staging folder.
const char* const kStagingName = ".update";
const char* const kSetAsideName = "Contents.replaced";
// The tree of a self-update built file by file from the installed one,
// before it is staged.
const char* const kTreeName = ".update-tree";
// Pieces of an installed bundle that an update drops instead of carrying over.
const char* const kDroppedPieces[] = {"game", "launcher.jar", "Updater.app"};
// Recovery visits just these folders below "runtime", so a kind that is installed but not listed
// here would keep its journal and staging folders after a crash.
const char* const kRuntimeKinds[] = {"jre-x64", "jdk-x64", "jre-x32", "jdk-x32"};
// How often a busy updater lock is tried again within its patience.
constexpr std::chrono::milliseconds kLockRetry{50};

bool isDropped(const std::string& name) {
    return std::find(std::begin(kDroppedPieces), std::end(kDroppedPieces), name) !=
           std::end(kDroppedPieces);
}

bool somethingAt(const std::string& path) {
    host::FileIdentity ignored;
    return host::identityOf(path, ignored);
}

// A decimal number without sign or trailing text; 0 otherwise.
unsigned long long parseNumber(const std::string& text) {
    // Twenty digits is the length of 18446744073709551615, the largest 64-bit value. "407" is
    // built up as 4, 40, 407. The 0 for unusable text doubles as "not recorded", which
    // recoverBundle() relies on when it tests the inode.
    unsigned long long number = 0;
    if (text.empty() || text.size() > 20) return 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + static_cast<unsigned long long>(c - '0');
    }
    return number;
}

// The empty result for a missing launcher can't equal a recorded hash, because recoverBundle()
// compares against a journal hash only after checking that it isn't empty.
std::string sha1Of(const std::string& path) {
    File file(path);
    return file.isFile() ? file.getSHA1() : "";
}

// An unresolvable path becomes "", which the callers treat like a path that was not given: nothing
// is locked or recovered for it.
std::string absolute(const std::string& path) {
    std::string resolved;
    return host::resolvePath(path, resolved) ? resolved : "";
}

}  // namespace

// Takes the bundle's and the start directory's locks together or not at all. Each round tries both
// and gives up both if either is busy. With a patience of 120 ms the rounds start at about 0, 50,
// 100 and 150 ms, and the last one ends the wait. A patience of zero still makes one attempt.
Installation::UpdaterLock::UpdaterLock(const std::string& bundlePath,
                                       const std::string& startDirectory,
                                       std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    const std::string bundle = bundlePath.empty() ? "" : absolute(bundlePath);
    const std::string start = startDirectory.empty() ? "" : absolute(startDirectory);
    while (true) {
        mBundle = bundle.empty() ? nullptr : std::make_unique<host::FileLock>(bundle);
        // The same folder is locked once.
        mStart = start.empty() || start == bundle ? nullptr : std::make_unique<host::FileLock>(start);
        mBusy = (mBundle && mBundle->busy()) || (mStart && mStart->busy());
        if (!mBusy || std::chrono::steady_clock::now() >= deadline) break;
        // Both locks are dropped before sleeping. Keeping one while waiting for the other could
        // leave two updaters blocking each other, each holding the folder the other needs.
        mBundle.reset();
        mStart.reset();
        std::this_thread::sleep_for(kLockRetry);
    }
    // A busy result leaves nothing locked, so the holder of this object can't mistake a half-taken
    // pair for permission to continue.
    if (mBusy) {
        mBundle.reset();
        mStart.reset();
    }
    // The path is recorded only for a lock that is really held. lockBundle() takes a non-empty
    // path as proof of ownership, so recording it earlier would let an installation run unlocked.
    if (mBundle && mBundle->held()) mBundlePath = bundle;
}

Installation::Installation(LogFile& log) : mLog(log) {}

void Installation::adoptUpdaterLock(UpdaterLock lock) {
    mUpdaterLock = std::move(lock);
}

// Gives the caller the right to change the bundle. When the adopted updater lock already covers
// it, the result is true and lock stays empty; otherwise the new lock is handed over in lock and
// lasts as long as the caller keeps it. Paths are compared as text, so bundlePath has to be in the
// resolved form that UpdaterLock stores.
bool Installation::lockBundle(const std::string& bundlePath,
                              std::unique_ptr<host::FileLock>& lock) const {
    if (!mUpdaterLock.bundlePath().empty() && mUpdaterLock.bundlePath() == bundlePath) return true;
    lock = std::make_unique<host::FileLock>(InstallJournal::bundleLockPath(bundlePath));
    return lock->held();
}

bool Installation::isPlainName(const std::string& name) {
    // Names read from a journal become path components, so they must not lead out of their folder:
    // "17" passes, "../17" and ".." do not. The explicit length 3 is needed because the zero byte
    // would otherwise end the set of forbidden characters early.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

void Installation::markRuntimeExecutable(const std::string& home, bool logged) {
    bool link = false;
    // Opening the home through its parent's handle is what reveals a link in its place. Marking
    // through the path alone would change permissions in whatever folder the link points to.
    const DirectoryHandle homeDir =
        DirectoryHandle(host::folderOf(home)).openBeneath(host::lastComponentOf(home), &link);
    if (link) return;
    if (logged) mLog << "Java bin dir: " << File(home + "/bin").getPath() << std::endl;
    StagedBundle::markRuntimePrograms(homeDir);
}

// --- Recovery ---

void Installation::recover(const std::string& applicationDir) {
    // Works in two stages: the bundle first, since its recovery decides which "Contents" is the
    // installed one, then each runtime kind inside it. An application directory that isn't a
    // bundle's "Contents" skips straight to the runtimes.
    std::string appDir;
    if (!host::resolvePath(applicationDir, appDir) || !host::isDirectory(appDir)) {
        // Stopped between the two renames of a bundle that cannot swap:
        // no Contents, the installed one set aside.
        const std::string bundle = absolute(InstallJournal::bundleOfApplicationDir(applicationDir));
        std::unique_ptr<host::FileLock> lock;
        if (!bundle.empty() && somethingAt(bundle + "/" + kStagingName + "/" + kSetAsideName) &&
            lockBundle(bundle, lock))
            recoverBundle(bundle);
        // The runtimes are left for a later call even when the bundle was just put back, because
        // appDir was not an existing folder when this one began.
        return;
    }
    const std::string bundle = InstallJournal::bundleOfApplicationDir(appDir);
    if (!bundle.empty()) {
        const InstallJournal journal = InstallJournal::forBundle(bundle);
        // Looks for traces before taking any lock, so an ordinary start with nothing to mend
        // doesn't contend with others. A ".partial" file counts too: it is a journal whose writing
        // stopped before the rename.
        bool halfDone = journal.exists() || somethingAt(InstallJournal::bundleStagingPath(bundle)) ||
                        somethingAt(journal.path() + ".partial");
        for (const char* kind : kRuntimeKinds) {
            const std::string kindDir = appDir + "/runtime/" + kind;
            std::vector<std::string> names;
            host::contentsOfDirectory(kindDir, names);
            for (const std::string& name : names)
                if (name == ".install.journal" || host::endsWith(name, "_tmp")) halfDone = true;
        }
        if (!halfDone) return;
        // One lock for the whole bundle: an updater holds it for its run.
        std::unique_ptr<host::FileLock> lock;
        if (!lockBundle(bundle, lock)) {
            mLog << "An update of the application in " << bundle << " is running; nothing was recovered"
                 << std::endl;
            return;
        }
        recoverBundle(bundle);
    }
    for (const char* kind : kRuntimeKinds) recoverRuntime(appDir, kind);
}

// Requires the bundle's lock. It first brings the folders into one known layout, then decides from
// the journal which side is new. If the new tree is installed, or that can't be told,
// settleFromFolders() finishes the job; if the new tree is still staged, rollBackBundle() discards
// it.
void Installation::recoverBundle(const std::string& bundlePath) {
    const InstallJournal journal = InstallJournal::forBundle(bundlePath);
    DirectoryHandle bundleDir(bundlePath);
    if (!bundleDir.isOpen()) return;
    for (const std::string& name : {std::string(kStagingName), host::lastComponentOf(journal.path())}) {
        if (bundleDir.entryAt(name) != Entry::Link) continue;
        bundleDir.removeEntry(name);
        mLog << "Removed the link " << bundlePath << "/" << name << ": it is not ours" << std::endl;
    }
    // Only a regular file counts as a journal. A partial file alone still leads on to the rollback
    // below, which clears it away.
    const bool journalThere = bundleDir.entryAt(host::lastComponentOf(journal.path())) == Entry::File;
    const bool partialThere = somethingAt(journal.path() + ".partial");
    if (!journalThere && !partialThere && bundleDir.entryAt(kStagingName) == Entry::Missing) return;

    // Where the file system cannot swap, the installed tree is set aside
    // before the new one moves in: put back whichever place is empty.
    DirectoryHandle staging = bundleDir.openBeneath(kStagingName);
    // Without a swap the move takes two renames. If "Contents" is missing, the crash fell between
    // them and the old tree goes back to its place. If the new tree is already in, the old one
    // becomes ".update/Contents", just where a real swap would have put it. The code below then
    // has a single layout to deal with.
    if (staging.isOpen() && staging.entryAt(kSetAsideName) == Entry::Directory) {
        if (bundleDir.entryAt("Contents") == Entry::Missing) {
            host::faultPoint("put the set-aside bundle back");
            staging.moveEntry(kSetAsideName, bundleDir, "Contents");
        } else if (staging.entryAt("Contents") == Entry::Missing) {
            host::faultPoint("move the set-aside bundle into the staging folder");
            staging.moveEntry(kSetAsideName, staging, "Contents");
        }
    }

    InstallJournal::Entries entries;
    if (!journalThere || !journal.read(entries)) {
        if (journalThere) {
            // Whole once, damaged since: which side is new cannot be told,
            // so nothing that may be the only copy of a piece is removed.
            if (settleFromFolders(bundlePath, {}))
                mLog << "Completed the interrupted update of the application in " << bundlePath
                     << " from what its folders hold; its journal was damaged" << std::endl;
            else
                mLog << "Could not complete the interrupted update of the application in " << bundlePath
                     << "; it is retried at the next start" << std::endl;
            // Returns without a rollback even on failure: the rollback deletes the staging folder,
            // which may hold the old tree with pieces that exist nowhere else.
            return;
        }
        // No journal: the staged tree was never swapped in.
        rollBackBundle(bundlePath);
        return;
    }

    const std::string installed = bundlePath + "/Contents";
    const std::string staged = InstallJournal::bundleStagingPath(bundlePath) + "/Contents";
    const std::vector<std::string> carry = InstallJournal::values(entries, "carry");
    enum class Side { Swapped, NotSwapped, Unknown } side = Side::Unknown;
    const std::string newHash = InstallJournal::value(entries, "new-launcher-sha1");
    // The launcher's hash tells the sides apart when exactly one side matches. For a new hash A,
    // installed A and staged B means swapped; installed B and staged A means not swapped. If the
    // update did not change the launcher, both sides are A and the hash decides nothing.
    const std::string installedHash = sha1Of(installed + "/MacOS/launcher");
    const std::string stagedHash = sha1Of(staged + "/MacOS/launcher");
    // With no staged tree left, neither outcome touches the installed one. Completing finds
    // nothing to carry over, and rolling back removes just the journal and the staging folder.
    if (!somethingAt(staged)) {
        // The other side is gone: what is installed is the only copy.
        side = !newHash.empty() && installedHash != newHash ? Side::NotSwapped : Side::Swapped;
    } else if (!newHash.empty() && installedHash == newHash && stagedHash != newHash) {
        side = Side::Swapped;
    } else if (!newHash.empty() && stagedHash == newHash && installedHash != newHash) {
        side = Side::NotSwapped;
    } else {
        // Both or neither hold the new launcher: the staged tree's identity
        // decides, where it was recorded and can be read.
        host::FileIdentity expected, current;
        // A directory keeps its device and inode when it is renamed or swapped on one file system,
        // so the numbers recorded for the staged tree show where that tree is now. An inode of 0
        // means the journal held no usable number, and the side stays unknown.
        expected.device = parseNumber(InstallJournal::value(entries, "device"));
        expected.inode = parseNumber(InstallJournal::value(entries, "inode"));
        if (expected.inode != 0 && host::identityOf(installed, current) && current == expected)
            side = Side::Swapped;
        else if (expected.inode != 0 && host::identityOf(staged, current) && current == expected)
            side = Side::NotSwapped;
    }

    // This is the one verdict that deletes the staged tree without looking for pieces in it, so it
    // needs positive evidence. An unknown side goes to settleFromFolders() instead, which deletes
    // only after checking that every piece to be kept is in the installed tree.
    if (side == Side::NotSwapped) {
        rollBackBundle(bundlePath);
        return;
    }
    if (settleFromFolders(bundlePath, carry))
        mLog << "Completed the interrupted update of the application in " << bundlePath
             << (side == Side::Unknown ? " from what its folders hold" : "") << std::endl;
    else
        mLog << "Could not complete the interrupted update of the application in " << bundlePath
             << "; it is retried at the next start" << std::endl;
}

// Moves what the installed tree lacks out of the staged one, then clears the journal and the
// staging folder. Both recovery and installStaged() end here; the latter passes its open staging
// handle so that the folder it filled is the one used. Only empty places are filled, so a run that
// was cut short can be repeated. False keeps the journal for the next start.
bool Installation::settleFromFolders(const std::string& bundlePath, const std::vector<std::string>& carry,
                                     const DirectoryHandle* staging) {
    DirectoryHandle bundleDir(bundlePath);
    DirectoryHandle installed = bundleDir.openBeneath("Contents");
    if (!installed.isOpen()) return false;
    bool link = false;
    DirectoryHandle staged = staging != nullptr
                                 ? staging->openBeneath("Contents", &link)
                                 : bundleDir.openBeneath(std::string(kStagingName) + "/Contents", &link);
    if (link) {
        mLog << "Left " << bundlePath << "/" << kStagingName << "/Contents alone: it is a link" << std::endl;
        return false;
    }
    // A staged tree that can't be opened, for example because it is already gone, is skipped, and
    // the clean-up below still runs.
    if (staged.isOpen()) {
        // The list is taken once, before any move. The check after the moves goes through the same
        // names, so it also covers pieces that have already left the staged tree.
        std::vector<std::string> names;
        if (!staged.names(names)) return false;
        // The journal's pieces first, then whatever else the installed tree lacks.
        std::vector<std::string> order;
        // For a carry list of runtime, logs and staged names MacOS, logs, runtime, the order
        // becomes runtime, logs, MacOS. MacOS is then passed over because the new bundle has its
        // own. Names from the journal are used only if they are plain and really present in the
        // staged tree.
        for (const std::string& name : carry)
            if (isPlainName(name) && std::find(names.begin(), names.end(), name) != names.end())
                order.push_back(name);
        for (const std::string& name : names)
            if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
        for (const std::string& name : order) {
            // A piece the new bundle brings wins over the old one of the same name, and a piece
            // carried over by an earlier, interrupted run isn't moved twice.
            if (isDropped(name) || installed.entryAt(name) != Entry::Missing) continue;
            host::faultPoint("carry a piece over into the new bundle");
            if (!staged.moveEntry(name, installed, name)) return false;
        }
        // Nothing the staged tree holds may be needed any more.
        for (const std::string& name : names)
            if (!isDropped(name) && installed.entryAt(name) == Entry::Missing) return false;
    }
    // The moved entries must be on disk before the journal goes; otherwise a power cut could lose
    // a move together with the record that it was needed.
    host::syncDirectory(bundlePath + "/Contents");
    const InstallJournal journal = InstallJournal::forBundle(bundlePath);
    host::faultPoint("remove the update journal");
    // The journal goes before the replaced tree. A crash between the two leaves a staging folder
    // without a journal, which recoverBundle() simply removes. In the other order, a half-deleted
    // old tree would still be searched for pieces to carry over.
    if (!journal.remove()) return false;
    host::removeItem(journal.path() + ".partial");
    host::faultPoint("remove the replaced bundle");
    bundleDir.removeEntry(kStagingName);
    return true;
}

// Never touches the installed "Contents". The journal is removed first here as well: a staging
// folder left behind without one leads the next start back to this method.
void Installation::rollBackBundle(const std::string& bundlePath) {
    const InstallJournal journal = InstallJournal::forBundle(bundlePath);
    host::faultPoint("remove the update journal");
    journal.remove();
    host::removeItem(journal.path() + ".partial");
    host::faultPoint("remove the staged bundle");
    DirectoryHandle(bundlePath).removeEntry(kStagingName);
    mLog << "Rolled back the interrupted update of the application in " << bundlePath << std::endl;
}

namespace {

// The staging folders ("<version>_tmp") in a kind folder.
std::vector<std::string> stagedRuntimes(const DirectoryHandle& kindHandle) {
    std::vector<std::string> names, staged;
    kindHandle.names(names);
    // The length test leaves out a folder named just "_tmp", so cutting four characters off a
    // returned name always yields a version: "17_tmp" gives "17".
    for (const std::string& name : names)
        if (name.size() > 4 && host::endsWith(name, "_tmp") && kindHandle.entryAt(name) != Entry::Missing)
            staged.push_back(name);
    return staged;
}

}  // namespace

// Settles one kind folder under its own lock. A usable journal goes to settleJournaledRuntime(),
// an unusable one to settleDamagedRuntime(). With no journal, staging folders are simply removed,
// because installRuntime() writes its journal before it moves anything into place.
void Installation::recoverRuntime(const std::string& applicationDir, const std::string& kind) {
    const std::string kindDir = applicationDir + "/runtime/" + kind;
    const InstallJournal journal = InstallJournal::forRuntime(kindDir);
    bool link = false;
    // The folder is reached through handles from the application directory, and a link on the way
    // leaves the handle closed. Nothing behind such a link is then changed, and it is logged only
    // if a journal exists there.
    DirectoryHandle kindHandle = DirectoryHandle(applicationDir).openBeneath("runtime/" + kind, &link);
    if (!kindHandle.isOpen()) {
        if (link && journal.exists())
            mLog << "Left the runtime folder " << kindDir << " alone: it is a link" << std::endl;
        return;
    }
    const Entry journalEntry = kindHandle.entryAt(".install.journal");
    if (journalEntry == Entry::Missing && stagedRuntimes(kindHandle).empty()) return;
    host::FileLock lock(InstallJournal::runtimeLockPath(kindDir));
    if (!lock.held()) {
        mLog << "An installation of a runtime in " << kindDir << " is running; nothing was recovered"
             << std::endl;
        return;
    }

    if (journalEntry != Entry::Missing) {
        InstallJournal::Entries entries;
        // An unreadable journal, or something other than a file in its place, yields an empty
        // version. isPlainName() rejects that, so all kinds of damage take the same branch.
        const bool readable = journalEntry == Entry::File && journal.read(entries);
        const std::string version = readable ? InstallJournal::value(entries, "version") : "";
        // A journal that names no version folder tells nothing either.
        if (!isPlainName(version)) {
            settleDamagedRuntime(kindHandle, kindDir);
            return;
        }
        settleJournaledRuntime(kindHandle, kindDir, version);
    }
    // Whatever the journal named, any other staging folder was never
    // installed: the installed runtime is whole without it.
    for (const std::string& name : stagedRuntimes(kindHandle)) {
        host::faultPoint("remove a staged runtime");
        kindHandle.removeEntry(name);
        mLog << "Rolled back the interrupted installation of runtime " << name.substr(0, name.size() - 4)
             << std::endl;
    }
}

void Installation::settleDamagedRuntime(const DirectoryHandle& kindHandle, const std::string& kindDir) {
    // A version set aside is put back where its place is empty (else the
    // new one is in place and it goes); staged ones go.
    std::vector<std::string> names;
    kindHandle.names(names);
    // The staged folders can go even though the journal is unreadable: installRuntime() renames a
    // staged folder to its version name, so one that still ends in "_tmp" was not put into place.
    for (const std::string& name : stagedRuntimes(kindHandle)) {
        host::faultPoint("remove the staged runtime");
        kindHandle.removeEntry(name);
    }
    for (const std::string& name : names) {
        // "17.0.1.old" stands for version "17.0.1". If no entry of that name exists, the move of
        // the new runtime never happened and the old folder returns; if one exists, the old folder
        // has been replaced and is deleted.
        if (name.size() <= 4 || !host::endsWith(name, ".old")) continue;
        const std::string version = name.substr(0, name.size() - 4);
        if (kindHandle.entryAt(version) == Entry::Missing) {
            host::faultPoint("restore the set-aside runtime");
            kindHandle.moveEntry(name, kindHandle, version);
        } else {
            host::faultPoint("remove the set-aside runtime");
            kindHandle.removeEntry(name);
        }
    }
    // The journal goes last, so a crash during the steps above brings the next start back here,
    // where the steps already done find nothing left to do.
    host::faultPoint("remove the runtime journal");
    kindHandle.removeEntry(".install.journal");
    host::syncDirectory(kindDir);
    mLog << "Settled the interrupted installation of a runtime in " << kindDir
         << " from what its folders hold; its journal was damaged" << std::endl;
}

// Decides by one fact: whether the version named in the journal is in its place. If so, the
// installation is completed; if not, it is undone. For version "17", undoing removes "17_tmp" and
// moves "17.old" back to "17" if it is there.
void Installation::settleJournaledRuntime(const DirectoryHandle& kindHandle, const std::string& kindDir,
                                          const std::string& version) {
    const InstallJournal journal = InstallJournal::forRuntime(kindDir);
    const Entry versionEntry = kindHandle.entryAt(version);
    if (versionEntry == Entry::Directory ||
        (versionEntry == Entry::Link && host::isDirectory(kindDir + "/" + version))) {
        // The new runtime is in place: clear the others, as the installation would have.
        std::vector<std::string> names;
        kindHandle.names(names);
        // Removes the other version folders, including a leftover "_tmp" or ".old" one. Plain
        // files are passed over, which also keeps the journal until the runtime's programs have
        // been marked.
        for (const std::string& name : names) {
            const Entry entry = kindHandle.entryAt(name);
            if (name == version || entry == Entry::File || entry == Entry::Missing) continue;
            if (entry != Entry::Directory && !host::isDirectory(kindDir + "/" + name)) continue;
            host::faultPoint("remove a replaced runtime");
            kindHandle.removeEntry(name);
        }
        // Its programs may not have been marked yet.
        markRuntimeExecutable(kindDir + "/" + version, false);
        host::faultPoint("remove the runtime journal");
        journal.remove();
        mLog << "Completed the interrupted installation of runtime " << version << std::endl;
        return;
    }
    host::faultPoint("remove the staged runtime");
    kindHandle.removeEntry(version + "_tmp");
    // An installed folder of the same version that was set aside.
    const Entry aside = kindHandle.entryAt(version + ".old");
    if (aside == Entry::Directory ||
        (aside == Entry::Link && host::isDirectory(kindDir + "/" + version + ".old"))) {
        host::faultPoint("restore the set-aside runtime");
        kindHandle.moveEntry(version + ".old", kindHandle, version);
    }
    host::faultPoint("remove the runtime journal");
    journal.remove();
    mLog << "Rolled back the interrupted installation of runtime " << version << std::endl;
}

void Installation::removeDownloadLeftovers(const std::string& tmpDir, const std::string& launcherDir) {
    TemporaryNames::remove(TemporaryNames::unfinished(tmpDir, launcherDir), mLog, "Removed the unfinished download");
}

// --- The bundle ---

UnpackUpdaterResult Installation::installBundle(PlatformCommon& platform, const File& archive,
                                                const std::string& applicationDir, bool useJdk,
                                                bool is64Bit, const std::string& expectedAppHash) {
    // The source tells installStaged() how to test the archive, how to fill the staging folder and
    // what to discard afterwards. An empty string means success. The archive is removed only once
    // the new bundle has been swapped in, so an attempt that keeps the installed application
    // leaves it available.
    BundleSource source;
    source.check = [&] {
        return ZipUnpacker::verifyArchive(archive, mLog) ? std::string() : archive.getPath() + " cannot be read";
    };
    source.fill = [&](StagedBundle& staged) {
        if (!platform.unpackZip(archive.getPath(), staged.path()))
            return archive.getPath() + " could not be extracted whole";
        return staged.takeExtractedTree();
    };
    source.consumed = [&] { archive.remove(); };
    return installStaged(platform, source, applicationDir, useJdk, is64Bit, expectedAppHash);
}

std::string Installation::bundleTreePath(const std::string& applicationDir) {
    const std::string bundle = InstallJournal::bundleOfApplicationDir(applicationDir);
    return bundle.empty() ? "" : bundle + "/" + kTreeName;
}

void Installation::removeBundleTree(const std::string& applicationDir) {
    const std::string bundle = InstallJournal::bundleOfApplicationDir(applicationDir);
    if (bundle.empty()) return;
    const DirectoryHandle bundleDir(bundle);
    if (bundleDir.entryAt(kTreeName) == Entry::Missing) return;
    if (bundleDir.removeEntry(kTreeName))
        mLog << "Removed an unfinished build of a new bundle: " << bundle << "/" << kTreeName << std::endl;
}

UnpackUpdaterResult Installation::installBundleTree(Platform& platform, const std::string& applicationDir,
                                                    bool useJdk, bool is64Bit, const std::string& expectedAppHash) {
    std::string appDir;
    const std::string bundle = host::resolvePath(applicationDir, appDir)
                                   ? InstallJournal::bundleOfApplicationDir(appDir) : std::string();
    BundleSource source;
    source.check = [&] {
        if (bundle.empty()) return std::string("the application directory is not the Contents folder of a bundle");
        return DirectoryHandle(bundle).openBeneath(std::string(kTreeName) + "/Contents").isOpen()
                   ? std::string() : "no built tree is in " + bundle + "/" + kTreeName;
    };
    // The built tree is moved, not copied, so it leaves its building place here. If a later check
    // fails, it is deleted along with the staging folder and has to be built again.
    source.fill = [&](StagedBundle& staged) {
        const DirectoryHandle built = DirectoryHandle(bundle).openBeneath(kTreeName);
        if (!built.moveEntry("Contents", staged.staging(), "Contents"))
            return "the built tree in " + bundle + "/" + kTreeName + " cannot be moved into the staging folder";
        return staged.takeExtractedTree();
    };
    source.consumed = [&] { DirectoryHandle(bundle).removeEntry(kTreeName); };
    return installStaged(platform, source, applicationDir, useJdk, is64Bit, expectedAppHash);
}

// Until the swap succeeds, every exit goes through keep() and leaves the installed bundle as it
// was. After the swap there is no way back: the result is Installed, or FailedHalfWay with the
// journal still present for the next start to finish.
UnpackUpdaterResult Installation::installStaged(Platform& platform, const BundleSource& source,
                                                const std::string& applicationDir, bool useJdk,
                                                bool is64Bit, const std::string& expectedAppHash) {
    const auto keep = [this](const std::string& reason) {
        mLog << "Keeping the installed application: " << reason << std::endl;
        return UnpackUpdaterResult::NothingChanged;
    };

    std::string appDir;
    if (!host::resolvePath(applicationDir, appDir) || !host::isDirectory(appDir))
        return keep("the application directory " + applicationDir + " does not exist");
    const std::string bundle = InstallJournal::bundleOfApplicationDir(appDir);
    if (bundle.empty()) return keep(appDir + " is not the Contents folder of a bundle");
    host::FileIdentity current, application;
    // The process must already stand in the application directory, because after the swap it is
    // sent to appDir. A caller standing elsewhere would find its relative paths pointing to
    // another folder.
    if (!host::identityOf(".", current) || !host::identityOf(appDir, application) ||
        !(current == application))
        return keep("the current directory is not " + appDir);

    // Whatever an earlier run left half done is settled before this one.
    recover(appDir);
    // Taken only now because recover() acquires and releases the same lock by itself. The empty
    // pointer is normal when the adopted updater lock covers the bundle.
    std::unique_ptr<host::FileLock> lock;
    if (!lockBundle(bundle, lock)) return keep("another update of " + bundle + " is running");

    // Tested before the staging folder is made, so an unusable source costs no extraction and
    // leaves nothing to clean up.
    std::string problem = source.check();
    if (!problem.empty()) return keep(problem);

    DirectoryHandle bundleDir(bundle);
    const std::string staging = InstallJournal::bundleStagingPath(bundle);
    host::faultPoint("extract the bundle into the staging folder");
    // A real, empty folder of ours, whatever was there (a link is removed
    // itself), held from now on: what is checked and swapped in is in it.
    StagedBundle staged(bundleDir, kStagingName, staging);
    if (!staged.isOpen()) return keep("the staging folder " + staging + " cannot be made");
    const std::string kindRelative = sanitizeFilePath(platform.getJavaDir(useJdk, is64Bit, "").getPath(), true);
    problem = source.fill(staged);
    if (problem.empty()) {
        // Marked first, then checked: a link planted meanwhile is never
        // followed by the marks, and fails the check.
        host::faultPoint("mark the staged executables");
        for (const std::string& binFolder : staged.markExecutables(kindRelative))
            mLog << "Java bin dir: " << binFolder << std::endl;
        problem = staged.check(expectedAppHash, kindRelative);
    }
    if (!problem.empty()) {
        bundleDir.removeEntry(kStagingName);
        return keep(problem);
    }

    host::faultPoint("flush the staged bundle");
    // The whole staged tree has to be on disk before the journal vouches for it. Otherwise a power
    // cut after the swap could leave a recorded new bundle with missing file contents, which
    // recovery would complete as if it were whole.
    host::syncFileSystem(staging);

    // What tells the two sides apart by content, and the installed pieces
    // the archive does not bring, which move into the new bundle once it is
    // in place (the update drops some).
    InstallJournal::Entries journal{{"piece", "application"}};
    journal.emplace_back("device", std::to_string(staged.identity().device));
    journal.emplace_back("inode", std::to_string(staged.identity().inode));
    journal.emplace_back("new-launcher-sha1", staged.launcherHash());
    journal.emplace_back("old-launcher-sha1", sha1Of(appDir + "/MacOS/launcher"));
    std::vector<std::string> installedNames;
    host::contentsOfDirectory(appDir, installedNames);
    const std::vector<std::string> stagedNames = staged.names();
    // With MacOS, runtime and game installed and only MacOS staged, just runtime is recorded:
    // MacOS comes with the update, and game is one of the dropped pieces.
    for (const std::string& name : installedNames) {
        if (isDropped(name)) continue;
        if (std::find(stagedNames.begin(), stagedNames.end(), name) != stagedNames.end()) continue;
        journal.emplace_back("carry", name);
    }

    const InstallJournal record = InstallJournal::forBundle(bundle);
    host::faultPoint("write the update journal");
    // From this write on, recovery can tell the sides apart. A crash before the swap finds the new
    // launcher staged and rolls back; a crash after it finds the new launcher installed and
    // completes.
    if (!record.write(journal)) {
        bundleDir.removeEntry(kStagingName);
        return keep("the update journal " + record.path() + " cannot be written");
    }
    host::faultPoint("swap in the new bundle");
    const auto announceMoveIn = [&] {
        mLog << "The file system of " << bundle << " cannot swap folders; the new bundle is moved in"
             << std::endl;
    };
    const StagedBundle::Swap swapped = staged.swapIn(bundleDir, kSetAsideName, announceMoveIn, problem);
    // The current directory followed the old folder into the staging place.
    host::changeCurrentDirectory(appDir);
    // A refused swap is undone in the same order as rollBackBundle(): journal first, then the
    // staging folder.
    if (swapped == StagedBundle::Swap::Refused) {
        record.remove();
        bundleDir.removeEntry(kStagingName);
        return keep(problem + " at " + appDir);
    }
    // The swap changed entries in both folders, so both are flushed before pieces begin to move
    // between the two trees.
    host::syncDirectory(bundle);
    host::syncDirectory(staging);

    bool complete = settleFromFolders(bundle, InstallJournal::values(journal, "carry"), &staged.staging());
    // The source is discarded even if a piece could not be carried over. The next start works from
    // the journal and the staging folder and doesn't need the source again.
    source.consumed();
    if (!complete) {
        mLog << "Installed the new application bundle in " << bundle
             << ", but not every piece could be carried over; the next start finishes it" << std::endl;
        return UnpackUpdaterResult::FailedHalfWay;
    }
    mLog << "Installed the new application bundle in " << bundle << std::endl;
    return UnpackUpdaterResult::Installed;
}

// --- The runtime ---

std::unique_ptr<host::FileLock> Installation::lockRuntimeFolder(const std::string& kindDir) {
    // The kind folder serves as the lock itself, so it must exist before the lock is taken. A link
    // in its place is replaced by a real folder; otherwise the lock and the new runtime would land
    // in the folder it points to.
    const std::string parent = host::folderOf(kindDir);
    File(parent).mkDirs();
    DirectoryHandle parentDir(parent);
    const std::string name = host::lastComponentOf(kindDir);
    if (parentDir.entryAt(name) == Entry::Link) {
        parentDir.removeEntry(name);
        mLog << "Removed the link " << kindDir << ": it is not ours" << std::endl;
    }
    parentDir.openOrCreateDirectory(name);
    return std::make_unique<host::FileLock>(InstallJournal::runtimeLockPath(kindDir));
}

// Decodes, unpacks into "<version>_tmp", writes the journal and renames the folder into place. The
// caller must hold the lock from lockRuntimeFolder(). On success the journal is deliberately left
// behind for finishRuntime() to remove.
Installation::RuntimeResult Installation::installRuntime(Platform& platform,
                                                         const std::string& archiveBase,
                                                         const std::string& javaDir,
                                                         const std::atomic<bool>& closed) {
    File compressed(TemporaryNames::runtimeDownload(archiveBase));
    File zip(TemporaryNames::runtimeDecoded(archiveBase));
    File unpacked(javaDir + "_tmp");
    File target(javaDir);

    host::faultPoint("decode the runtime archive");
    std::string zipSha1;
    bool decoded = platform.unpackLZMA(compressed.getPath(), zip.getPath(), zipSha1);
    host::faultPoint("remove the compressed runtime archive");
    compressed.remove();
    if (!decoded) {
        mLog << "The runtime archive could not be unpacked; keeping the installed runtime" << std::endl;
        zip.remove();
        return RuntimeResult::Failed;
    }
    // A leftover of an interrupted run would mix with the new files.
    host::faultPoint("extract the runtime into its staging folder");
    unpacked.remove();
    bool extracted = platform.unpackZip(zip.getPath(), unpacked.getPath());
    host::faultPoint("remove the runtime zip");
    zip.remove();
    if (!extracted) {
        mLog << "The runtime could not be unpacked; keeping the installed runtime" << std::endl;
        unpacked.remove();
        return RuntimeResult::Failed;
    }
    // The last moment at which closing the program abandons the work. Nothing installed has
    // changed yet, so deleting the unpacked folder is enough; once the journal is written, the
    // installation runs to its end.
    if (closed) {
        unpacked.remove();
        return RuntimeResult::Discarded;
    }

    // From here on a crash is settled at the next start by the journal:
    // completed once the new folder is in place, rolled back before.
    const std::string kindDir = host::folderOf(javaDir);
    const InstallJournal journal = InstallJournal::forRuntime(kindDir);
    host::faultPoint("flush the staged runtime");
    host::syncFileSystem(unpacked.getPath());
    host::faultPoint("write the runtime journal");
    if (!journal.write({{"piece", "runtime"}, {"version", host::lastComponentOf(javaDir)}})) {
        mLog << "Could not write " << journal.path() << "; keeping the installed runtime" << std::endl;
        unpacked.remove();
        return RuntimeResult::Failed;
    }

    // A folder of the same version is set aside, not removed, until the new
    // one is in place.
    File aside(javaDir + ".old");
    bool setAside = false;
    // Any older ".old" folder is cleared first so that its name is free. setAside remembers
    // whether the move worked, so that the failure path below puts back only a folder that was
    // really moved.
    if (target.exist() || somethingAt(javaDir)) {
        aside.remove();
        host::faultPoint("set the installed runtime of this version aside");
        setAside = target.move(aside.getPath());
    }
    host::faultPoint("move the new runtime into place");
    // A failed move is undone on the spot, with the journal removed last. If the undoing is itself
    // interrupted, settleJournaledRuntime() finds the version missing and goes through the same
    // steps.
    if (!unpacked.move(javaDir)) {
        mLog << "Could not move the new runtime to " << javaDir << "; keeping the installed runtime"
             << std::endl;
        unpacked.remove();
        if (setAside) aside.move(javaDir);
        journal.remove();
        return RuntimeResult::Failed;
    }
    host::syncDirectory(kindDir);
    if (setAside) {
        host::faultPoint("remove the set-aside runtime");
        aside.remove();
    }
    return RuntimeResult::Installed;
}

void Installation::finishRuntime(const std::string& javaDir) {
    // Marking comes before the journal's removal. The other way round, a crash in between would
    // leave a runtime whose programs may not be executable and no record telling the next start to
    // mark them.
    host::faultPoint("mark the runtime's programs executable");
    markRuntimeExecutable(javaDir);
    host::faultPoint("remove the runtime journal");
    InstallJournal::forRuntime(host::folderOf(javaDir)).remove();
}

// For "runtime/jre-x64/17" the lock is on "runtime/jre-x64" and is held until this method returns.
// Other versions are cleared only after the new one is in place, so a failed or discarded
// installation leaves them usable. The journal outlives the clearing, so an interrupted one is
// finished by recovery.
Installation::RuntimeResult Installation::installRuntimeVersion(Platform& platform, const std::string& archiveBase,
                                                                const std::string& javaDir,
                                                                const std::string& keepIn,
                                                                const std::string& keepVersion,
                                                                const std::atomic<bool>& closed) {
    // The kind folder holds the journal and the lock that keep a start of
    // the launcher from recovering while this installation runs.
    const std::unique_ptr<host::FileLock> lock = lockRuntimeFolder(host::folderOf(javaDir));
    const RuntimeResult result = installRuntime(platform, archiveBase, javaDir, closed);
    if (result != RuntimeResult::Installed) return result;
    clearOldJREs(keepIn, keepVersion);
    finishRuntime(javaDir);
    return result;
}

// --- The launcher archive ---

bool Installation::installLauncherArchive(Platform& platform, const std::string& compressedPath,
                                          const std::string& jarPath, const std::string& decodedSha1,
                                          const std::string& expectedHash, const std::string& installedPath) {
    // Needs no journal, since a single file is replaced in one step. installedPath is not touched
    // before the replace() near the end, so each earlier failure leaves the old jar working and
    // removes just the temporary one.
    File compressed(compressedPath);
    File jar(jarPath);
    host::faultPoint("decode the launcher archive");
    // The jar's SHA-1 is taken where its bytes are written, never read back.
    std::string hash = decodedSha1;
    // A non-empty decodedSha1 means the jar has already been decoded to jarPath, so unpacking is
    // skipped and that hash is the one checked.
    bool decoded = !hash.empty() || platform.unpackLZMA(compressed.getPath(), jar.getPath(), hash);
    host::faultPoint("remove the compressed launcher archive");
    compressed.remove();
    if (!decoded) {
        mLog << "The launcher archive could not be unpacked; keeping " << installedPath << std::endl;
        jar.remove();
        return false;
    }
    // Without an expected hash, any archive that decodes is accepted.
    if (!expectedHash.empty()) {
        if (hash != expectedHash) {
            mLog << "Unpacked launcher has hash " << hash << " instead of " << expectedHash << "; keeping "
                 << installedPath << std::endl;
            jar.remove();
            return false;
        }
    }
    // Its bytes reach the disk before its name replaces the installed one.
    host::faultPoint("flush the new launcher archive");
    host::syncFile(jar.getPath());
    host::faultPoint("move the new launcher archive into place");
    if (!jar.replace(installedPath)) {
        mLog << "Could not move the new launcher to " << installedPath << std::endl;
        jar.remove();
        return false;
    }
    host::faultPoint("flush the launcher archive's folder");
    // Flushing the folder makes the new name durable; the earlier flush covered only the file's
    // contents.
    host::syncDirectory(host::folderOf(installedPath));
    return true;
}

// --- Clean-ups ---

void Installation::clearTmpFiles(const std::string& kindDir) {
    bool link = false;
    DirectoryHandle kind = DirectoryHandle(".").openBeneath(kindDir, &link);
    if (link) mLog << "Left the runtime folder " << kindDir << " alone: it is a link" << std::endl;
    std::vector<std::string> names;
    if (!kind.names(names)) return;
    for (const std::string& name : names) {
        const Entry entry = kind.entryAt(name);
        // A name ending in "_tmp" goes whatever it is, such as the folder "17_tmp". A name with
        // "tmp" elsewhere goes only if it isn't a folder: the file "jre.tmp.zip" is removed, the
        // folder "tmp-notes" stays.
        const bool leftover = host::endsWith(name, "_tmp") ||
                              (entry != Entry::Directory && name.find("tmp") != std::string::npos);
        if (leftover) kind.removeEntry(name);
    }
}

// With keep "17", the folders "11" and "17.old" are removed, while "17" and plain files such as
// the journal stay. An empty keep matches no name, so every version folder would go. kindDir is
// taken from the current directory.
void Installation::clearOldJREs(const std::string& kindDir, const std::string& keep) {
    bool link = false;
    DirectoryHandle kind = DirectoryHandle(".").openBeneath(kindDir, &link);
    if (link) mLog << "Left the runtime folder " << kindDir << " alone: it is a link" << std::endl;
    std::vector<std::string> names;
    if (!kind.names(names)) return;
    for (const std::string& name : names) {
        const Entry entry = kind.entryAt(name);
        // A version folder, or a link to one (an installed JDK).
        const bool version = entry == Entry::Directory ||
                             (entry == Entry::Link && host::isDirectory(kindDir + "/" + name));
        if (!version || name == keep) continue;
        mLog << name << " does not match " << keep << std::endl;
        host::faultPoint("remove a runtime that does not match");
        kind.removeEntry(name);
    }
}
