#pragma once

#include <string>
#include <vector>

namespace Json {
class Value;
}

// The other copies of each download that a manifest lists, tried in order
// after the download's own URL: "java"/"lzma"/"mirrors" for the launcher
// archive, "<platform>"/"downloadmirrors" for the bundle and "mirrors" in
// each entry of "java"/"patches" for that patch, each an array of URLs. Entries that are not texts are skipped, and at most kMax are
// taken, so that a download's requests stay bounded. Stateless.
class DownloadMirrors {
public:
    static constexpr size_t kMax = 4;

    struct Lists {
        std::vector<std::string> launcherArchive;
        std::vector<std::string> bundle;
    };
    static Lists of(const std::string& manifest, const std::string& platformName);
    // The list under key in one section of a parsed manifest (a patch's entry).
    static std::vector<std::string> listed(const Json::Value& section, const char* key);
};
