#pragma once

#include <optional>
#include <string>

// The last manifest this installation used, kept in "keptmanifest.json" in
// a folder with the signature that verified it and the validators its
// server sent (ETag, Last-Modified), so that the next fetch can be
// conditional and a 304 answer reuses it. The copy is one file, written
// durably: the old or the new copy survives any crash. A file that cannot
// be read as such a copy counts as none. One thread; processes may use it
// side by side.
class KeptManifest {
public:
    struct Copy {
        std::string url;  // where it was fetched
        std::string manifest;
        std::string signature;  // empty when no signature was checked
        std::string etag;
        std::string lastModified;
    };

    explicit KeptManifest(const std::string& folder);

    // The kept copy of the manifest at url; nothing when none is kept for it.
    std::optional<Copy> read(const std::string& url) const;
    // Replaces the kept copy; false when it cannot be written.
    bool keep(const Copy& copy) const;
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};
