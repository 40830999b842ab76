#pragma once

#include <optional>
#include <string>
#include <vector>

// The bundle as a tree of files, as the signed manifest lists it in
// "<platform>"/"tree": every regular file of the bundle zip by its path
// ("Contents/..."), size, mode and SHA-256, with the ways to fetch the
// files that changed (compressed whole, or patches from an earlier file at
// the same path) or a mark that the file is made on this machine. The
// whole zip stays the way for new players and the fallback: a tree with one
// entry of the wrong form is unusable as a whole (problem() says why), the
// rest of the manifest unaffected. A plain value; stateless reading.
class BundleTree {
public:
    // A download of one file: compressed whole, or a patch.
    struct Source {
        std::string method;  // "zstd"; for patches "zstd-ref" or "ovdiff"
        std::string url;
        unsigned long long size = 0;  // of the fetched bytes
        std::string sha256;           // of the fetched bytes
        std::vector<std::string> mirrors;
        std::string from;  // patches only: SHA-256 of the file it applies to
    };
    struct File {
        std::string path;  // below the bundle, "Contents/..."
        unsigned long long size = 0;
        unsigned mode = 0644;  // at most 0755
        std::string sha256;
        std::optional<Source> whole;
        std::vector<Source> patches;
        // Made here with the new runtime ("local": "cds"); size and sha256
        // then only inform.
        bool madeLocally = false;
        // The patch from the file with this SHA-256; nullptr when none.
        const Source* patchFrom(const std::string& installedSha256) const;
    };

    // Reads the tree from a manifest document. Without a "tree" the result
    // is absent and problem() empty; with one of the wrong form, absent with
    // the reason in problem.
    static BundleTree of(const std::string& manifest, const std::string& platformName);

    bool usable() const { return mUsable; }
    const std::string& problem() const { return mProblem; }
    const std::vector<File>& files() const { return mFiles; }
    // The sum of the sizes of every file; the largest of them.
    unsigned long long totalSize() const;
    unsigned long long largestSize() const;

    // The first listed file (not made locally) that the bundle at
    // bundlePath lacks or holds with another size, as "<path> is missing" or
    // "<path> has N bytes, not M"; "" when every one is there with its
    // size. Cheap (no file is read), so that a start can ask it: a release
    // that changes files of the runtime in its folder is found by it.
    std::string firstDifference(const std::string& bundlePath) const;

    // Whether path is one the tree may hold: "Contents/" and then plain
    // components (no "", ".", "..", backslash or NUL), shorter than 512.
    static bool isBundlePath(const std::string& path);
    // A path below a runtime folder, Contents/runtime/<kind>/<version>/<rest>,
    // split at its version (kind "Contents/runtime/<kind>", rest "/<rest>"):
    // a runtime's folder is named by its version, so a new version's file
    // starts from the same place in another version's folder. False for
    // other paths.
    struct RuntimePlace {
        std::string kind;
        std::string version;
        std::string rest;
    };
    static bool runtimePlaceOf(const std::string& path, RuntimePlace& place);
    // The mode text: four octal digits, at most 0755; nullopt otherwise.
    static std::optional<unsigned> modeOf(const std::string& text);

private:
    bool mUsable = false;
    std::string mProblem;
    std::vector<File> mFiles;
};
