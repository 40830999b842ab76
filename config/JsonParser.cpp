/*
 * Reads a manifest's JSON text into a LauncherConfiguration, or says in words why it cannot. The
 * syntax is checked first, then the type of each field the readers rely on, and only then do the
 * two readers copy values, so a manifest refused by either check leaves the configuration as it
 * was. The readers are lenient in themselves: absent fields become empty texts or absent sizes,
 * and a malformed patch entry is skipped. parseObject is the plain entry point for other readers,
 * such as DownloadMirrors, that want only the parsed object.
 */
#include "config/JsonParser.h"

#include <exception>
#include <initializer_list>
#include <optional>
#include <vector>

#include <json/reader.h>

#include "config/DownloadMirrors.h"
#include "config/LauncherConfiguration.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

namespace {

// A member of an object; null when absent or when value is not an object.
Json::Value section(const Json::Value& value, const char* key) {
    // Json::Value::get throws on a value that is neither an object nor null. With this guard,
    // calls can be chained down a path: once one level is missing, the deeper ones are null too.
    if (!value.isObject()) return Json::Value();
    return value.get(key, Json::Value());
}

// Null passes because section() returns it for an absent member, and an absent section is allowed.
bool isSection(const Json::Value& value) { return value.isNull() || value.isObject(); }

// A value that converts to text: a string, null or a boolean.
bool isText(const Json::Value& value) {
    return value.isString() || value.isNull() || value.isBool();
}

// The member converted to text as Json::Value::asString would; the default
// when it is absent or is not a text value.
std::string text(const Json::Value& object, const char* key, const std::string& fallback) {
    // The fallback stands for an absent member or one that is no text, such as a number. A member
    // that is present but null gives "" instead, even when the fallback is not empty.
    if (!object.isObject() || !object.isMember(key)) return fallback;
    const Json::Value& value = object[key];
    if (value.isString()) return value.asString();
    if (value.isBool()) return value.asBool() ? "true" : "false";
    if (value.isNull()) return "";
    return fallback;
}

// Absent, null, negative, fractional and text values all give nullopt, so a caller can tell "no
// size given" from a size of 0.
std::optional<unsigned long long> size(const Json::Value& object, const char* key) {
    if (!object.isObject() || !object.isMember(key) || !object[key].isUInt64()) return std::nullopt;
    return object[key].asUInt64();
}

// Whether text is a digest of length lower-case hexadecimal digits.
bool isHexDigest(const std::string& text, size_t length) {
    // Upper-case digits are refused too, so two accepted digests can be compared as plain text.
    if (text.size() != length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// What a value is, in words.
std::string typeName(const Json::Value& value) {
    // The three number types share one wording, since the difference between them would not help a
    // reader of the message.
    switch (value.type()) {
        case Json::nullValue: return "null";
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue: return "a number";
        case Json::stringValue: return "a text";
        case Json::booleanValue: return "a boolean";
        case Json::arrayValue: return "an array";
        case Json::objectValue: return "an object";
    }
    return "unknown";
}

// "" when the value can be a section; else what is wrong, by name.
std::string sectionProblem(const Json::Value& value, const std::string& name) {
    if (isSection(value)) return "";
    return "The manifest's field \"" + name + "\" is " + typeName(value) + ", not an object";
}

// "" when every member read from the object is text; else the first that
// is not, by name.
std::string membersProblem(const Json::Value& object, const std::string& prefix,
                           std::initializer_list<const char*> keys) {
    // An absent member is no problem here; text() later puts its fallback in its place.
    for (const char* key : keys) {
        if (object.isObject() && object.isMember(key) && !isText(object[key]))
            return "The manifest's field \"" + prefix + key + "\" is " + typeName(object[key]) +
                   ", not a text";
    }
    return "";
}

// "" when every size read from the object is absent, null, or a whole
// number of at least 0; else the first that is not, by name.
std::string sizesProblem(const Json::Value& object, const std::string& prefix,
                         std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (!object.isObject() || !object.isMember(key)) continue;
        const Json::Value& value = object[key];
        // Negative numbers and fractions such as 1.5 are refused here with a message, where size()
        // would quietly treat them as absent.
        if (!value.isNull() && !(value.isIntegral() && value.isUInt64()))
            return "The manifest's field \"" + prefix + key + "\" is " + typeName(value) +
                   ", not a size";
    }
    return "";
}

// Whether every section the readers descend into and every value they read
// has a type they can take: "" when so, else the first field that has not.
std::string shapeProblem(const Json::Value& root, const std::string& platformName,
                         const Settings& settings) {
    if (!isSection(root)) return "The manifest is " + typeName(root) + ", not an object";
    // A parent of the wrong type gives null for the sections below it, and null passes the checks.
    // So {"java": 5} is reported once, as "java" being a number, and not for "java/lzma" as well.
    Json::Value java = section(root, "java");
    Json::Value lzma = section(java, "lzma");
    // Only the width and kind these settings select are checked, as only they are read. A fault
    // under "32" does not stop a 64-bit launcher.
    const std::string widthName = settings.is64Bit ? "64" : "32";
    const std::string kindName = settings.useJdk ? "jdk" : "jre";
    Json::Value platform = section(root, platformName.c_str());
    Json::Value width = section(platform, widthName.c_str());
    Json::Value kind = section(width, kindName.c_str());
    const std::string widthPath = platformName + "/" + widthName;
    const std::string kindPath = widthPath + "/" + kindName;
    // The checks have all run when the loop starts; their order decides which problem is reported.
    // "patches" is not among them: its faults cost single entries in
    // readJavaLauncherConfiguration, not the whole manifest.
    for (const std::string& problem :
         {sectionProblem(java, "java"), sectionProblem(lzma, "java/lzma"),
          membersProblem(java, "java/", {"sha1", "sha256"}),
          membersProblem(lzma, "java/lzma/", {"sha1", "url", "sha256"}),
          sizesProblem(lzma, "java/lzma/", {"size"}), sectionProblem(platform, platformName),
          sectionProblem(width, widthPath), sectionProblem(kind, kindPath),
          membersProblem(platform, platformName + "/",
                         {"apphash", "applink", "downloadhash", "downloadsha256"}),
          sizesProblem(platform, platformName + "/", {"downloadsize"}),
          membersProblem(kind, kindPath + "/", {"version", "url", "sha1"})}) {
        if (!problem.empty()) return problem;
    }
    return "";
}

// The first syntax error as "line L, column C: message" (both from 1).
std::string syntaxProblem(const Json::Reader& reader, const std::string& document) {
    std::vector<Json::Reader::StructuredError> errors = reader.getStructuredErrors();
    if (errors.empty()) return "The manifest is not JSON";
    const Json::Reader::StructuredError& first = errors.front();
    // A negative offset would become a huge number in the cast, and one past the end would take
    // the loop below out of the document; both are brought into range.
    size_t offset = first.offset_start < 0 ? 0 : static_cast<size_t>(first.offset_start);
    if (offset > document.size()) offset = document.size();
    size_t line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (document[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    std::string message = first.message;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return "The manifest is not JSON: line " + std::to_string(line) + ", column " +
           std::to_string(offset - lineStart + 1) + ": " + message;
}

}  // namespace

bool JsonParser::parseLauncherConfiguration(const std::string& document,
                                            LauncherConfiguration& configuration,
                                            Settings& settings, const Platform& platform) {
    std::string problem;
    // For callers that need only the outcome; the reason is dropped.
    return parseLauncherConfiguration(document, configuration, settings, platform, problem);
}

bool JsonParser::parseLauncherConfiguration(const std::string& document,
                                            LauncherConfiguration& configuration,
                                            Settings& settings, const Platform& platform,
                                            std::string& problem) {
    // Cleared first, so that a text left from an earlier call cannot be taken for a reason after
    // success.
    problem.clear();
    if (document.empty()) {
        problem = "The manifest is empty";
        return false;
    }
    try {
        Json::Reader reader;
        Json::Value root;
        if (!reader.parse(document, root, true)) {
            problem = syntaxProblem(reader, document);
            return false;
        }
        // Has to come before the readers: they replace a wrongly typed value by a default without
        // a word, so this is where such a manifest is noticed.
        problem = shapeProblem(root, platform.getPlatformName(), settings);
        if (!problem.empty()) return false;
        readJavaLauncherConfiguration(root, configuration);
        readPlatformConfiguration(root, platform, configuration, settings);
        return true;
    } catch (const std::exception& error) {
        // jsoncpp throws on input nested beyond its limit.
        problem = std::string("The manifest is not JSON: ") + error.what();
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
    configuration.mLauncherSha256 = text(java, "sha256", "");
    // Cleared before the early return below, so that a configuration used again does not keep the
    // patches of an earlier manifest.
    configuration.mLauncherPatches.clear();
    const Json::Value patches = java.isObject() ? java.get("patches", Json::Value()) : Json::Value();
    if (!patches.isArray()) return;
    for (const Json::Value& entry : patches) {
        if (!entry.isObject()) continue;
        bool wellFormed = true;
        // isMember and isString are asked before any value is taken; after the first failure the
        // remaining keys are not looked up.
        for (const char* key : {"from", "method", "url", "sha1", "sha256"})
            wellFormed = wellFormed && entry.isMember(key) && entry[key].isString();
        // Skips just this entry and keeps the others. It also ensures that the size dereferenced
        // below is there.
        if (!wellFormed || !size(entry, "size")) continue;
        LauncherConfiguration::LauncherPatch patch;
        patch.from = entry["from"].asString();
        patch.method = entry["method"].asString();
        patch.url = entry["url"].asString();
        patch.size = *size(entry, "size");
        patch.sha1 = entry["sha1"].asString();
        patch.sha256 = entry["sha256"].asString();
        // No list for refused URLs is passed, so mirrors that are not https are left out here
        // without being reported.
        patch.mirrors = DownloadMirrors::listed(entry, "mirrors");
        // SHA-1 digests have 40 hexadecimal digits and SHA-256 digests 64. The method is not
        // checked against known names, so an entry with an unfamiliar one is still listed.
        if (isHexDigest(patch.from, 40) && isHexDigest(patch.sha1, 40) && isHexDigest(patch.sha256, 64) &&
            !patch.url.empty())
            configuration.mLauncherPatches.push_back(patch);
    }
}

void JsonParser::readPlatformConfiguration(Json::Value root, const Platform& platform,
                                           LauncherConfiguration& configuration,
                                           Settings& settings) {
    Json::Value platformSection = section(root, platform.getPlatformName().c_str());
    // Without a section for this platform, the bundle and runtime fields keep the values they had
    // before the call.
    if (platformSection.isNull()) return;
    configuration.mAppHash = text(platformSection, "apphash", "");
    configuration.mAppLink = text(platformSection, "applink", "");
    // When "downloadhash" is absent, the hash of the app serves in its place, so mAppHash has to
    // be read first. A "downloadhash" of null gives "" and not the app's hash.
    configuration.mDownloadHash = text(platformSection, "downloadhash", configuration.mAppHash);
    configuration.mDownloadSha256 = text(platformSection, "downloadsha256", "");
    configuration.mDownloadSize = size(platformSection, "downloadsize");
    // The path is platform, width, kind, for example "osx", "64", "jre". If a level is missing,
    // the three runtime fields become empty texts.
    Json::Value width = section(platformSection, settings.is64Bit ? "64" : "32");
    Json::Value kind = section(width, settings.useJdk ? "jdk" : "jre");
    configuration.mRuntimeVersion = text(kind, "version", "");
    configuration.mRuntimeUrl = text(kind, "url", "");
    configuration.mRuntimeHash = text(kind, "sha1", "");
}

// Gives no reason on failure. A document whose top level is a list or a plain value is refused
// even when it is valid JSON, so after true a caller may use root.get at once.
bool JsonParser::parseObject(const std::string& document, Json::Value& root) {
    try {
        Json::Reader reader;
        return reader.parse(document, root, false) && root.isObject();
    } catch (const std::exception&) {
        // jsoncpp reports input nested too deeply by throwing; here that counts as any other
        // unreadable document.
        return false;
    }
}
