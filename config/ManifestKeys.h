#pragma once

#include <string>
#include <vector>

// The manifest signing keys built into the executable (the build's
// ORVANTA_MANIFEST_KEYS): base64 of each Ed25519 public key's 32 raw bytes,
// the primary first, then its backups. Empty when the build has none.
class ManifestKeys {
public:
    static std::vector<std::string> builtIn();
    // The build's list as it was given (generated from the build's option).
    static const char* builtInList();
    // The names of a comma-separated list, blanks around them dropped, empty
    // names skipped.
    static std::vector<std::string> parseList(const std::string& list);
};
