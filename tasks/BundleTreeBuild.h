#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "config/BundleTree.h"
#include "delta/FilePatchFormat.h"

class LogFile;

// The build of a new bundle's tree from the installed one, in the folder
// Installation::bundleTreePath names ("<bundle>/.update-tree"): its
// "Contents" is the new tree, its "downloads" what is fetched for it, one
// file at a time. plan() decides for every file of the listing how it is
// made: copied from the installed file at the same path (for a runtime's
// file, also the same place in the installed runtime version's folder)
// when that has the listed SHA-256 (read and hashed, never judged by size or time), made
// from a patch that starts from the installed file's SHA-256, or from the
// file compressed whole; "local" files are made last by the new runtime.
// Every file made is checked against the listed SHA-256 as it is written,
// and gets the listed mode. Nothing here touches the installed tree.
//
// Each step answers "" or, in a sentence, why the tree cannot be built:
// the caller then falls back to the whole zip. Bounds: the listing's
// tree plus the largest fetched file must fit the disk before anything is
// fetched; one download is kept at a time. One thread; the log must outlive
// it.
class BundleTreeBuild {
public:
    // One file the build fetches.
    struct Fetch {
        size_t file = 0;    // index in the listing
        size_t source = 0;  // the patch's index, or patches.size() for the whole file
        FilePatchFormat::Method method = FilePatchFormat::Method::Zstd;
        std::string installedSha256;  // of the file the patch applies to; "" for a whole file
        std::string installedPath;    // that file, below the bundle
        std::string downloadPath;
    };

    BundleTreeBuild(BundleTree tree, const std::string& applicationDir, LogFile& log);

    // Decides how every file is made, reading the installed files.
    std::string plan();
    // Whether the new tree and the largest download fit the disk.
    std::string checkSpace() const;
    // A fresh "Contents" (downloads the plan continues are kept, others go)
    // holding the copies of the unchanged files.
    std::string copyUnchanged();
    // Makes the file of fetch i from its download, which then goes.
    std::string apply(size_t i);
    // Makes the "local" files with the new runtime; a failure costs only
    // that file (one log line each).
    void makeLocalFiles();
    // Removes the build's folder.
    void discard();

    const BundleTree& tree() const { return mTree; }
    const std::vector<Fetch>& fetches() const { return mFetches; }
    const BundleTree::Source& sourceOf(const Fetch& fetch) const;
    // The bytes of every download of the plan.
    unsigned long long fetchedBytes() const;

private:
    std::string copyFile(const BundleTree::File& file, const std::string& installedPath);
    // Where the installed file that a listed path starts from may be: the
    // same path, or the same place in another installed runtime version.
    std::vector<std::string> installedCounterparts(const std::string& path) const;
    bool makeLocalFile(const BundleTree::File& file, std::string& problem);

    BundleTree mTree;
    std::string mBundle;
    std::string mFolder;  // <bundle>/.update-tree
    LogFile& mLog;
    std::vector<Fetch> mFetches;
    // Per file: the installed file it is copied from; "" when not copied.
    std::vector<std::string> mInstalledPaths;
};
