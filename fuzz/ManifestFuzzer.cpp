// The manifest reader and the update decisions over any fetched document.
// Checks: a document refused says why, and leaves every field as it was;
// the same document read twice gives the same fields; the decisions over
// what was read answer without failing. Where jsoncpp's strict reader
// takes an accepted document too, every field read is what jsoncpp reads
// at its place (a text, a boolean as
// "true" or "false", null as ""; a section left out keeps the fields it
// holds as they were). No manifest host is configured, so nothing is
// fetched.
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>

#include "config/JsonParser.h"
#include "config/LauncherConfiguration.h"
#include "fuzz/FuzzRun.h"
#include "fuzz/JsonReading.h"
#include "settings/Settings.h"
#include "testing/StubPlatform.h"
#include "testing/TempDir.h"
#include "util/LogFile.h"

namespace {

// What every run shares: the settings of an installation in a folder of
// the process's own, and a log that writes nothing.
struct Installed {
    Installed() {
        platform.executable = folder.file("launcher");
        platform.applicationDir = folder.path();
        platform.appDataFolder = folder.path();
        platform.latestJava = "17";
        settings.manifestUrl = "https://manifest.orvanta.example/ov/launcher.json";
        settings.applicationHash = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
        settings.javaLauncherHash = "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
        settings.javaVersion = "17";
    }
    // Declared first because members are initialised in declaration order and destroyed in
    // reverse: the arguments and the log take paths from this folder, so it must exist before them
    // and outlive them.
    testing_support::TempDir folder;
    testing_support::StubPlatform platform;
    std::list<std::string> arguments{folder.file("launcher")};
    // Takes the platform's address, so the platform must stay declared above. The settings are
    // constructed before the constructor body fills in either object.
    Settings settings{&platform, arguments};
    LogFile log{folder.file("log.txt"), false, true};
};

// A copy of the configuration's values, detached from it, so that a state taken before a parse can
// be compared with the one after. A field added here needs a value in fillWith too.
struct Fields {
    std::string texts[9];
    std::optional<unsigned long long> archiveSize, downloadSize;
    std::string archiveSha256, downloadSha256;

    explicit Fields(const LauncherConfiguration& c)
        : texts{c.mAppHash, c.mAppLink, c.mDownloadHash, c.mRuntimeVersion, c.mRuntimeUrl, c.mRuntimeHash,
                c.mLauncherArchiveUrl, c.mLauncherArchiveHash, c.mLauncherHash},
          archiveSize(c.mLauncherArchiveSize), downloadSize(c.mDownloadSize),
          archiveSha256(c.mLauncherArchiveSha256), downloadSha256(c.mDownloadSha256) {}
    bool operator==(const Fields& o) const {
        for (int i = 0; i < 9; ++i)
            if (texts[i] != o.texts[i]) return false;
        // The sizes compare as optionals, so an absent size differs from a size of 0.
        return archiveSize == o.archiveSize && downloadSize == o.downloadSize &&
               archiveSha256 == o.archiveSha256 && downloadSha256 == o.downloadSha256;
    }
    bool operator!=(const Fields& o) const { return !(*this == o); }
};

// The member as a text the way the manifest's fields take it; fallback when
// absent.
std::string textAt(const Json::Value& object, const char* key, const std::string& fallback) {
    if (!object.isObject() || !object.isMember(key)) return fallback;
    const Json::Value& value = object[key];
    if (value.isBool()) return value.asBool() ? "true" : "false";
    return value.isString() ? value.asString() : value.isNull() ? "" : fallback;
}

std::optional<unsigned long long> sizeAt(const Json::Value& object, const char* key) {
    if (!object.isObject() || !object[key].isIntegral() || !object[key].isUInt64()) return std::nullopt;
    return object[key].asUInt64();
}

Json::Value member(const Json::Value& object, const char* key) {
    return object.isObject() ? object[key] : Json::Value();
}

// What the fields hold after reading root, from fields as they were.
void expectFromJson(const Json::Value& root, const Settings& settings, LauncherConfiguration& c) {
    const Json::Value java = member(root, "java");
    const Json::Value lzma = member(java, "lzma");
    c.mLauncherHash = textAt(java, "sha1", "");
    c.mLauncherArchiveHash = textAt(lzma, "sha1", "");
    c.mLauncherArchiveUrl = textAt(lzma, "url", "");
    c.mLauncherArchiveSha256 = textAt(lzma, "sha256", "");
    c.mLauncherArchiveSize = sizeAt(lzma, "size");
    const Json::Value platform = member(root, "osx");
    if (platform.isNull()) return;
    c.mAppHash = textAt(platform, "apphash", "");
    c.mAppLink = textAt(platform, "applink", "");
    c.mDownloadHash = textAt(platform, "downloadhash", c.mAppHash);
    c.mDownloadSha256 = textAt(platform, "downloadsha256", "");
    c.mDownloadSize = sizeAt(platform, "downloadsize");
    const Json::Value kind = member(member(platform, settings.is64Bit ? "64" : "32"), settings.useJdk ? "jdk" : "jre");
    c.mRuntimeVersion = textAt(kind, "version", "");
    c.mRuntimeUrl = textAt(kind, "url", "");
    c.mRuntimeHash = textAt(kind, "sha1", "");
}

// Gives every field that Fields compares a non-empty value, so that a parse which merely clears
// one shows up as a change.
void fillWith(LauncherConfiguration& c, const std::string& value) {
    c.mAppHash = c.mAppLink = c.mDownloadHash = c.mRuntimeVersion = c.mRuntimeUrl = c.mRuntimeHash =
        c.mLauncherArchiveUrl = c.mLauncherArchiveHash = c.mLauncherHash = c.mLauncherArchiveSha256 =
            c.mDownloadSha256 = value;
    c.mLauncherArchiveSize = c.mDownloadSize = 7;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    static Installed installed;
    const std::string document(reinterpret_cast<const char*>(data), size);
    for (bool is64 : {true, false}) {
        installed.settings.is64Bit = is64;
        installed.settings.useJdk = size % 2 == 1;
        LauncherConfiguration first(&installed.platform, installed.settings, installed.log);
        fillWith(first, "before");
        const Fields before(first);
        std::string problem;
        const bool read =
            JsonParser::parseLauncherConfiguration(document, first, installed.settings, installed.platform, problem);
        if (!read && problem.empty()) FuzzRun::fault("a refused manifest without a reason");
        if (!read && Fields(first) != before) FuzzRun::fault("a refused manifest changed a field");

        LauncherConfiguration second(&installed.platform, installed.settings, installed.log);
        fillWith(second, "before");
        std::string again;
        if (JsonParser::parseLauncherConfiguration(document, second, installed.settings, installed.platform, again) !=
                read ||
            again != problem || Fields(second) != Fields(first))
            FuzzRun::fault("the same manifest read twice differently");
        Json::Value root;
        if (readJsonObject(document, root)) {
            if (read) {
                LauncherConfiguration wanted(&installed.platform, installed.settings, installed.log);
                fillWith(wanted, "before");
                expectFromJson(root, installed.settings, wanted);
                if (Fields(wanted) != Fields(first)) FuzzRun::fault("the fields read are not the manifest's");
            }
        }
        if (read) {
            first.mLoaded = true;
            first.needsUpdate();
            first.canRunWithoutConfig();
        }
    }
    return 0;
}
