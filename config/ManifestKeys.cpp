/*
 * Hands out the built-in keys from the build record and splits comma-separated key lists.
 */
#include "config/ManifestKeys.h"

#include "config/BuildRecord.h"

std::vector<std::string> ManifestKeys::builtIn() { return BuildRecord::builtIn().keys; }

std::vector<std::string> ManifestKeys::parseList(const std::string& list) {
    std::vector<std::string> keys;
    size_t start = 0;
    // Reaching list.size() is allowed: "a," makes a last pass at 2, finds an empty name and skips
    // it.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string key = list.substr(start, end - start);
        size_t first = key.find_first_not_of(" \t");
        size_t last = key.find_last_not_of(" \t");
        if (first != std::string::npos) keys.push_back(key.substr(first, last - first + 1));
        start = end + 1;
    }
    return keys;
}
