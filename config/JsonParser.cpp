#include "config/JsonParser.h"

#include <exception>
#include <initializer_list>
#include <optional>

#include <json/reader.h>

#include "config/LauncherConfiguration.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

namespace {

// A member of an object; null when absent or when value is not an object.
Json::Value section(const Json::Value& value, const char* key) {
    if (!value.isObject()) return Json::Value();
    return value.get(key, Json::Value());
}

bool isSection(const Json::Value& value) { return value.isNull() || value.isObject(); }

// A value that converts to text: a string, null or a boolean.
bool isText(const Json::Value& value) {
    return value.isString() || value.isNull() || value.isBool();
}

// The member converted to text as Json::Value::asString would; the default
// when it is absent or is not a text value.
std::string text(const Json::Value& object, const char* key, const std::string& fallback) {
    if (!object.isObject() || !object.isMember(key)) return fallback;
    const Json::Value& value = object[key];
    if (value.isString()) return value.asString();
    if (value.isBool()) return value.asBool() ? "true" : "false";
    if (value.isNull()) return "";
    return fallback;
}

// A size: absent, null, or a whole number of at least 0.
bool membersAreSizes(const Json::Value& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (!object.isObject() || !object.isMember(key)) continue;
        const Json::Value& value = object[key];
        if (!value.isNull() && !(value.isIntegral() && value.isUInt64())) return false;
    }
    return true;
}

std::optional<unsigned long long> size(const Json::Value& object, const char* key) {
    if (!object.isObject() || !object.isMember(key) || !object[key].isUInt64()) return std::nullopt;
    return object[key].asUInt64();
}

bool membersAreText(const Json::Value& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (object.isObject() && object.isMember(key) && !isText(object[key])) return false;
    }
    return true;
}

// Whether every section the readers descend into and every value they read
// has a type they can take.
bool hasManifestShape(const Json::Value& root, const std::string& platformName,
                      const Settings& settings) {
    if (!isSection(root)) return false;
    Json::Value java = section(root, "java");
    Json::Value lzma = section(java, "lzma");
    if (!isSection(java) || !isSection(lzma)) return false;
    if (!membersAreText(java, {"sha1"}) || !membersAreText(lzma, {"sha1", "url", "sha256"}) ||
        !membersAreSizes(lzma, {"size"}))
        return false;

    Json::Value platform = section(root, platformName.c_str());
    Json::Value width = section(platform, settings.is64Bit ? "64" : "32");
    Json::Value kind = section(width, settings.useJdk ? "jdk" : "jre");
    if (!isSection(platform) || !isSection(width) || !isSection(kind)) return false;
    return membersAreText(platform, {"apphash", "applink", "downloadhash", "downloadsha256"}) &&
           membersAreSizes(platform, {"downloadsize"}) &&
           membersAreText(kind, {"version", "url", "sha1"});
}

}  // namespace

bool JsonParser::parseLauncherConfiguration(const std::string& document,
                                            LauncherConfiguration& configuration,
                                            Settings& settings, const Platform& platform) {
    if (document.empty()) return false;
    try {
        Json::Reader reader;
        Json::Value root;
        if (!reader.parse(document, root, true)) return false;
        if (!hasManifestShape(root, platform.getPlatformName(), settings)) return false;
        readJavaLauncherConfiguration(root, configuration);
        readPlatformConfiguration(root, platform, configuration, settings);
        return true;
    } catch (const std::exception&) {
        // jsoncpp throws on input nested beyond its limit.
        return false;
    }
}

void JsonParser::readJavaLauncherConfiguration(Json::Value root,
                                               LauncherConfiguration& configuration) {
    Json::Value java = section(root, "java");
    configuration.mLauncherHash = text(java, "sha1", "");
    Json::Value lzma = section(java, "lzma");
    configuration.mLauncherArchiveHash = text(lzma, "sha1", "");
    configuration.mLauncherArchiveUrl = text(lzma, "url", "");
    configuration.mLauncherArchiveSha256 = text(lzma, "sha256", "");
    configuration.mLauncherArchiveSize = size(lzma, "size");
}

void JsonParser::readPlatformConfiguration(Json::Value root, const Platform& platform,
                                           LauncherConfiguration& configuration,
                                           Settings& settings) {
    Json::Value platformSection = section(root, platform.getPlatformName().c_str());
    if (platformSection.isNull()) return;
    configuration.mAppHash = text(platformSection, "apphash", "");
    configuration.mAppLink = text(platformSection, "applink", "");
    configuration.mDownloadHash = text(platformSection, "downloadhash", configuration.mAppHash);
    configuration.mDownloadSha256 = text(platformSection, "downloadsha256", "");
    configuration.mDownloadSize = size(platformSection, "downloadsize");
    Json::Value width = section(platformSection, settings.is64Bit ? "64" : "32");
    Json::Value kind = section(width, settings.useJdk ? "jdk" : "jre");
    configuration.mRuntimeVersion = text(kind, "version", "");
    configuration.mRuntimeUrl = text(kind, "url", "");
    configuration.mRuntimeHash = text(kind, "sha1", "");
}
