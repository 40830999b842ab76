#include "config/DownloadMirrors.h"

#include <json/value.h>

#include "config/JsonParser.h"

std::vector<std::string> DownloadMirrors::listed(const Json::Value& section, const char* key) {
    std::vector<std::string> list;
    if (!section.isObject()) return list;
    const Json::Value array = section.get(key, Json::Value());
    if (!array.isArray()) return list;
    for (const Json::Value& entry : array) {
        if (list.size() >= DownloadMirrors::kMax) break;
        if (entry.isString() && !entry.asString().empty()) list.push_back(entry.asString());
    }
    return list;
}

DownloadMirrors::Lists DownloadMirrors::of(const std::string& manifest, const std::string& platformName) {
    Lists lists;
    Json::Value root;
    if (!JsonParser::parseObject(manifest, root)) return lists;
    const Json::Value java = root.get("java", Json::Value());
    if (java.isObject()) lists.launcherArchive = listed(java.get("lzma", Json::Value()), "mirrors");
    lists.bundle = listed(root.get(platformName, Json::Value()), "downloadmirrors");
    return lists;
}
