#pragma once

#include <string>

#include "release/VerifyLimits.h"

// Fetches the files of a published release as players fetch them: over
// HTTPS with the launcher's own transport and trust (the system's store and
// ORVANTA_CA_BUNDLE), the URL sent as written (https redirects followed, as
// the launcher follows them). Bounded: a body (or an announced length)
// longer than maxBytes ends the fetch before more is read, and so do the
// run's deadline and a stop signal (VerifyLimits). Stateless; reports by
// its result with an error text naming the URL.
class ReleaseFetcher {
public:
    // Into memory.
    static bool fetch(const std::string& url, unsigned long long maxBytes, const VerifyLimits& limits,
                      std::string& bytes, std::string& error);
    // Into a new file at path. finalUrl, when given, is set to where
    // followed redirects led (empty: none were followed).
    static bool fetchToFile(const std::string& url, unsigned long long maxBytes, const VerifyLimits& limits,
                            const std::string& path, std::string& error, std::string* finalUrl = nullptr);
    // Into memory from where: an https URL fetched as fetch() does, or a
    // local file read without following a link (publish's own folder).
    static bool read(const std::string& where, unsigned long long maxBytes, const VerifyLimits& limits,
                     std::string& bytes, std::string& error);
};
