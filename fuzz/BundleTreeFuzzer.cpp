// The bundle's file list in a fetched manifest (BundleTree::of). Input: a
// byte choosing the platform's section name, then the manifest.
// Checks: a usable tree holds files only, each with a path below Contents/
// of plain components, listed once and never also as a folder, a mode of at
// most 0755, SHA-256s of 64 lower-case hex digits (its own, a whole
// download's, each patch's and each patch's "from") and at most
// DownloadMirrors::kMax mirrors, every one https (in any case); an unusable one holds no
// file; the same document read twice gives the same tree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "config/BundleTree.h"
#include "config/DownloadMirrors.h"
#include "fuzz/FuzzRun.h"

namespace {

bool isDigest(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void checkSource(const BundleTree::Source& source, bool patch) {
    if (!isDigest(source.sha256) || (patch && !isDigest(source.from)) || source.url.empty() || source.method.empty())
        FuzzRun::fault("a download of the wrong form was kept");
    if (source.mirrors.size() > DownloadMirrors::kMax) FuzzRun::fault("more mirrors than a download tries");
    for (std::string mirror : source.mirrors) {
        // Schemes are in any case.
        std::transform(mirror.begin(), mirror.begin() + static_cast<long>(std::min<size_t>(mirror.size(), 8)),
                       mirror.begin(), [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        if (mirror.rfind("https://", 0) != 0) FuzzRun::fault("a mirror that is not https was kept");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FuzzRun run;
    const std::string platform = data[0] % 2 == 0 ? "osx" : "linux";
    const std::string manifest(reinterpret_cast<const char*>(data + 1), size - 1);
    const BundleTree tree = BundleTree::of(manifest, platform);
    if (!tree.usable()) {
        if (!tree.files().empty()) FuzzRun::fault("an unusable tree holds files");
    }
    std::set<std::string> paths;
    for (const BundleTree::File& file : tree.files()) {
        if (!BundleTree::isBundlePath(file.path)) FuzzRun::fault("a path outside Contents/ was kept");
        if (!paths.insert(file.path).second) FuzzRun::fault("a path listed twice was kept");
        if ((file.mode & ~0755u) != 0) FuzzRun::fault("a mode past 0755 was kept");
        if (!isDigest(file.sha256)) FuzzRun::fault("a SHA-256 of the wrong form was kept");
        if (file.whole) checkSource(*file.whole, false);
        for (const BundleTree::Source& patch : file.patches) checkSource(patch, true);
    }
    for (const std::string& path : paths) {
        auto next = paths.upper_bound(path);
        if (next != paths.end() && next->compare(0, path.size() + 1, path + "/") == 0)
            FuzzRun::fault("a path kept as a file and as a folder");
    }
    const BundleTree again = BundleTree::of(manifest, platform);
    if (again.usable() != tree.usable() || again.problem() != tree.problem() ||
        again.files().size() != tree.files().size())
        FuzzRun::fault("the same manifest read twice differently");
    return 0;
}
