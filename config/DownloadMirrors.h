#pragma once

#include <string>
#include <vector>

namespace Json {
class Value;
}

// The other copies of each download that a manifest lists, tried in order
// after the download's own URL: "java"/"lzma"/"mirrors" for the launcher
// archive, "<platform>"/"downloadmirrors" for the bundle and "mirrors" in
// each entry of "java"/"patches" for that patch, each an array of URLs.
// Entries that are not texts are skipped; a URL that is not https is left
// out (its bytes would come unauthenticated to the decoders) and listed in
// refused, for the caller's one log line each; at most kMax are taken of
// the rest, so that a download's requests stay bounded. Stateless.
class DownloadMirrors {
public:
    static constexpr size_t kMax = 4;

    struct Lists {
        std::vector<std::string> launcherArchive;
        std::vector<std::string> bundle;
        std::vector<std::string> refused;  // the URLs left out, in order
    };
    static Lists of(const std::string& manifest, const std::string& platformName);
    // The https list under key in one section of a parsed manifest (a
    // patch's entry); the URLs left out are added to refused when given.
    static std::vector<std::string> listed(const Json::Value& section, const char* key,
                                           std::vector<std::string>* refused = nullptr);
};
