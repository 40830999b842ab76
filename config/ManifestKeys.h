#pragma once

#include <string>
#include <vector>

// The manifest signing keys built into the executable (the build's
// ORVANTA_MANIFEST_KEYS, kept in its BuildRecord): base64 of each Ed25519
// public key's 32 raw bytes, the primary first, then its backups. Empty
// when the build has none.
class ManifestKeys {
public:
    static std::vector<std::string> builtIn();
    // The names of a comma-separated list, blanks around them dropped, empty
    // names skipped.
    static std::vector<std::string> parseList(const std::string& list);
};
