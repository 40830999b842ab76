#pragma once

#include <map>
#include <set>
#include <string>

namespace testing_support {

// A release of a bundle as a tree of files, for tests that stand in for the
// publisher: the manifest's "tree" value for every regular file below
// newBundle ("Contents/..."), with its size, mode and SHA-256. A file that
// is the same as the previous release's at its path (or at the place that
// previousPaths maps its path's start to) is listed alone; one that differs
// gets a "zstd-ref" patch from the previous file; a new one is listed with
// a "zstd" whole download. Patches and whole files are written into
// folder, named by their SHA-256, and listed at urlBase + "/" + name.
// localFiles are listed as made locally ("cds"), not written.
struct TreeRelease {
    std::string tree;  // the JSON array
    // Per listed path: the patch or whole file's name in folder.
    std::map<std::string, std::string> fetched;
    unsigned long long fetchedBytes = 0;
    std::string problem;  // why it could not be written
};
bool writeTreeRelease(const std::string& previousBundle, const std::string& newBundle,
                      const std::map<std::string, std::string>& previousPaths, const std::set<std::string>& localFiles,
                      const std::string& folder, const std::string& urlBase, TreeRelease& release);

// The SHA-256 of a file's bytes as 64 lower-case hexadecimal digits; "" when
// it cannot be read.
std::string sha256OfFile(const std::string& path);

}  // namespace testing_support
