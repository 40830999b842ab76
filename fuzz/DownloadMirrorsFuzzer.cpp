// The other copies of each download a fetched manifest lists
// (DownloadMirrors::of). Input: a byte choosing the platform's section
// name, then the manifest.
// Checks: where jsoncpp's own reader takes the document, the lists are the
// first DownloadMirrors::kMax non-empty texts of java/lzma/mirrors and of
// <platform>/downloadmirrors, in order; anywhere, no list is longer, and
// the same document gives the same lists twice.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/DownloadMirrors.h"
#include "fuzz/FuzzRun.h"
#include "fuzz/JsonReading.h"

namespace {

std::vector<std::string> expected(const Json::Value& section, const char* key) {
    std::vector<std::string> list;
    if (!section.isObject() || !section[key].isArray()) return list;
    for (const Json::Value& entry : section[key])
        if (list.size() < DownloadMirrors::kMax && entry.isString() && !entry.asString().empty())
            list.push_back(entry.asString());
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FuzzRun run;
    const std::string platform = data[0] % 2 == 0 ? "osx" : "linux";
    const std::string manifest(reinterpret_cast<const char*>(data + 1), size - 1);
    const DownloadMirrors::Lists lists = DownloadMirrors::of(manifest, platform);
    if (lists.launcherArchive.size() > DownloadMirrors::kMax || lists.bundle.size() > DownloadMirrors::kMax)
        FuzzRun::fault("more mirrors than a download tries");
    const DownloadMirrors::Lists again = DownloadMirrors::of(manifest, platform);
    if (again.launcherArchive != lists.launcherArchive || again.bundle != lists.bundle)
        FuzzRun::fault("the same manifest read twice differently");
    Json::Value root;
    if (!readJsonObject(manifest, root)) return 0;
    const Json::Value java = root["java"];
    if (lists.launcherArchive != expected(java.isObject() ? java["lzma"] : Json::Value(), "mirrors"))
        FuzzRun::fault("the launcher archive's mirrors are not the manifest's");
    if (lists.bundle != expected(root[platform], "downloadmirrors"))
        FuzzRun::fault("the bundle's mirrors are not the manifest's");
    return 0;
}
