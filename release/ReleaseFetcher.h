#pragma once

#include <string>

// Fetches the files of a published release as players fetch them: over
// HTTPS with the launcher's own transport and trust (the system's store and
// ORVANTA_CA_BUNDLE), the URL sent as written. Bounded: a body longer than
// maxBytes ends the fetch. Stateless; reports by its result with an error
// text naming the URL.
class ReleaseFetcher {
public:
    // Into memory.
    static bool fetch(const std::string& url, unsigned long long maxBytes, std::string& bytes, std::string& error);
    // Into a new file at path.
    static bool fetchToFile(const std::string& url, unsigned long long maxBytes, const std::string& path,
                            std::string& error);
};
