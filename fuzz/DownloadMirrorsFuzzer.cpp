// The other copies of each download a fetched manifest lists
// (DownloadMirrors::of). Input: a byte choosing the platform's section
// name, then the manifest.
// Checks: where jsoncpp's own reader takes the document, the lists are the
// first DownloadMirrors::kMax non-empty texts that are https URLs (the
// scheme in any case) of java/lzma/mirrors and of <platform>/downloadmirrors,
// in order; anywhere, no list is longer, no taken URL is another scheme's,
// and the same document gives the same lists twice.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/DownloadMirrors.h"
#include "fuzz/FuzzRun.h"
#include "fuzz/JsonReading.h"

namespace {

bool isHttps(const std::string& url) {
    const std::string scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}

std::vector<std::string> expected(const Json::Value& section, const char* key) {
    std::vector<std::string> list;
    if (!section.isObject() || !section[key].isArray()) return list;
    for (const Json::Value& entry : section[key])
        if (list.size() < DownloadMirrors::kMax && entry.isString() && isHttps(entry.asString()))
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
    for (const std::vector<std::string>* list : {&lists.launcherArchive, &lists.bundle})
        for (const std::string& url : *list)
            if (!isHttps(url)) FuzzRun::fault("a mirror taken that is not https: " + url.substr(0, 80));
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
