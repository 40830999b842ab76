#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/DirectoryHandle.h"
#include "host/DurableFiles.h"

// The staged tree of a self-update ("<bundle>/.update/Contents"), held by
// directory handles from the moment the staging folder is made: what is
// marked executable, checked, recorded in the journal and swapped in is that
// very tree, wherever a link or a rename of its paths would lead meanwhile.
// Modes change through descriptors (a link is never followed); the swap is
// made through the handles and confirmed by the tree's device and inode.
// Failures come back as a problem in words ("" when none). One thread; the
// bundle's handle must outlive it.
class StagedBundle {
public:
    // The staging folder "name" inside bundleDir, made anew (whatever was
    // there goes, a link as a link); path is its path, for the extraction.
    StagedBundle(const host::DirectoryHandle& bundleDir, const std::string& name, std::string path);

    bool isOpen() const { return mStaging.isOpen(); }
    const std::string& path() const { return mPath; }
    const host::DirectoryHandle& staging() const { return mStaging; }

    // After the extraction into path(): holds the tree at Contents, once
    // the staging folder's name is known to lead still to the folder made.
    std::string takeExtractedTree();
    // Marks MacOS/launcher, the updater's executable and the programs of
    // every runtime version in kindRelative ("runtime/jre-x64") executable;
    // the paths of those versions' bin folders, for the log.
    std::vector<std::string> markExecutables(const std::string& kindRelative);
    // After the marks: the launcher is a regular file of the expected hash
    // (when one is expected), and a runtime it brings has versions with bin
    // folders.
    std::string check(const std::string& expectedLauncherHash, const std::string& kindRelative);

    // The tree's place on disk, and its launcher's SHA-1 (from check()).
    const host::FileIdentity& identity() const { return mIdentity; }
    const std::string& launcherHash() const { return mLauncherHash; }
    // The names at the top of the tree.
    std::vector<std::string> names() const;

    enum class Swap { Exchanged, MovedIn, Refused };
    // Puts the tree in as bundleDir's "Contents": one exchange, or where the
    // file system cannot swap, the installed tree set aside as setAsideName
    // in the staging folder and the new one moved in (announced by
    // onMoveIn, before any rename). Refused, with everything as it was and
    // problem set, when that fails or when the tree that ends at Contents
    // is not the one checked.
    Swap swapIn(const host::DirectoryHandle& bundleDir, const std::string& setAsideName,
                const std::function<void()>& onMoveIn, std::string& problem);

    // Marks the regular files of home's bin folder and lib/jspawnhelper
    // executable through descriptors; links there are left alone.
    static void markRuntimePrograms(const host::DirectoryHandle& home);

private:
    bool contentsIsChecked(const host::DirectoryHandle& bundleDir) const;

    const host::DirectoryHandle& mBundleDir;
    std::string mName;
    std::string mPath;
    host::DirectoryHandle mStaging;
    host::FileIdentity mStagingIdentity;
    host::DirectoryHandle mContents;
    host::FileIdentity mIdentity;
    std::string mLauncherHash;
};
