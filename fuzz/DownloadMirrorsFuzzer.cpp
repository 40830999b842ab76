// The other copies of each download a fetched manifest lists
// (DownloadMirrors::of). Input: a byte choosing the platform's section
// name, then the manifest.
// Checks: every mirror taken is an https URL; where jsoncpp's strict
// reader and the manifest's take the document, the lists are the first
// DownloadMirrors::kMax https URLs of java/lzma/mirrors and of
// <platform>/downloadmirrors, in order, and the refused ones are the other
// texts met before a list was full; a document the manifest's reader
// refuses gives none; anywhere, no list is longer, and the same document
// gives the same lists twice.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/DownloadMirrors.h"
#include "config/JsonParser.h"
#include "fuzz/FuzzRun.h"
#include "fuzz/JsonReading.h"

namespace {

bool isHttps(const std::string& url) {
    if (url.size() <= 8) return false;
    std::string scheme = url.substr(0, 8);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "https://";
}

std::vector<std::string> expected(const Json::Value& section, const char* key, std::vector<std::string>& refused) {
    std::vector<std::string> list;
    if (!section.isObject() || !section[key].isArray()) return list;
    for (const Json::Value& entry : section[key]) {
        if (list.size() == DownloadMirrors::kMax) break;
        if (!entry.isString() || entry.asString().empty()) continue;
        (isHttps(entry.asString()) ? list : refused).push_back(entry.asString());
    }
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
    if (again.launcherArchive != lists.launcherArchive || again.bundle != lists.bundle || again.refused != lists.refused)
        FuzzRun::fault("the same manifest read twice differently");
    // jsoncpp's strict reader takes some numbers (a sign, a point) that the
    // manifest's reader refuses as no JSON: then there is nothing to compare.
    Json::Value root, ours;
    if (!JsonParser::parseObject(manifest, ours)) {
        if (!lists.launcherArchive.empty() || !lists.bundle.empty() || !lists.refused.empty())
            FuzzRun::fault("mirrors from a document that is no JSON object");
        return 0;
    }
    if (!readJsonObject(manifest, root)) return 0;
    const Json::Value java = root["java"];
    std::vector<std::string> refused;
    if (lists.launcherArchive != expected(java.isObject() ? java["lzma"] : Json::Value(), "mirrors", refused))
        FuzzRun::fault("the launcher archive's mirrors are not the manifest's");
    if (lists.bundle != expected(root[platform], "downloadmirrors", refused))
        FuzzRun::fault("the bundle's mirrors are not the manifest's");
    if (lists.refused != refused) FuzzRun::fault("the refused mirrors are not the manifest's others");
    return 0;
}
