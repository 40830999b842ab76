#pragma once

#include <string>

#include "release/ReleaseDraft.h"

// The bundle as a tree of files in the manifest ("osx"/"tree"): every
// regular file of the bundle zip by its path ("Contents/..."), size, mode
// (four octal digits, at most 0755) and SHA-256, with its downloads
// (BundlePatcher) under names that hold their SHA-256: "whole", the file
// compressed alone, for every file that the previous bundle does not hold as
// it is; "patches", the
// smallest patch from the previous bundle's file at the same path when it
// is smaller than that (below a runtime's folder, which is named by its
// version, at the same place in the previous bundle's other versions, as
// the updater looks for it). The runtime's base class-data archives
// (lib/server/classes*.jsa) are marked "local": "cds" instead, made by the
// updater with the installed runtime. Runs after the bundle zip is in the
// draft; says on the draft's progress what a player of the previous bundle
// fetches. One thread (the patches are made on a few of their own);
// reports by its result with an error text.
class TreePublisher {
public:
    // previousBundle: the previous release's bundle folder; "" for none.
    // No tree is listed without one, nor when the bundle is the previous
    // one as it is: it would only lengthen the manifest every start fetches.
    static bool addTree(ReleaseDraft& draft, const std::string& bundle, const std::string& previousBundle,
                        std::string& error);
    // Whether a bundle path names a base class-data archive of a runtime.
    static bool isLocalClassData(const std::string& path);
};
