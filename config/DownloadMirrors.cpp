/*
 * Collects the https copies of the launcher archive and of the bundle from a manifest's text.
 * DownloadMirrors::of parses the text and hands each section to listed, which sorts its entries
 * into taken and refused. Absent or wrongly typed parts give empty lists, not an error.
 */
#include "config/DownloadMirrors.h"

#include <json/value.h>

#include <cctype>

#include "config/JsonParser.h"

namespace {

// Whether the URL's scheme (any case, as schemes are) is https.
bool isHttps(const std::string& url) {
    static const char kScheme[] = "https://";
    if (url.size() <= sizeof kScheme - 1) return false;
    for (size_t i = 0; i + 1 < sizeof kScheme; ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
    return true;
}

}  // namespace

std::vector<std::string> DownloadMirrors::listed(const Json::Value& section, const char* key,
                                                 std::vector<std::string>* refused) {
    std::vector<std::string> list;
    if (!section.isObject()) return list;
    const Json::Value array = section.get(key, Json::Value());
    if (!array.isArray()) return list;
    for (const Json::Value& entry : array) {
        // Only taken URLs count towards the cap. Reading stops there, so a later http URL is not
        // reported as refused.
        if (list.size() >= DownloadMirrors::kMax) break;
        if (!entry.isString() || entry.asString().empty()) continue;
        if (isHttps(entry.asString()))
            list.push_back(entry.asString());
        else if (refused != nullptr)
            refused->push_back(entry.asString());
    }
    return list;
}

DownloadMirrors::Lists DownloadMirrors::of(const std::string& manifest, const std::string& platformName) {
    Lists lists;
    Json::Value root;
    if (!JsonParser::parseObject(manifest, root)) return lists;
    const Json::Value java = root.get("java", Json::Value());
    if (java.isObject()) lists.launcherArchive = listed(java.get("lzma", Json::Value()), "mirrors", &lists.refused);
    lists.bundle = listed(root.get(platformName, Json::Value()), "downloadmirrors", &lists.refused);
    return lists;
}
