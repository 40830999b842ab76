#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The delta-friendly form of a jar: the jar's bytes with the deflated data
// of entries replaced in place by their inflated bytes, every header, stored
// entry and data descriptor kept as it is. Two releases of a jar differ in
// this form by small edits that a byte-level delta finds; deflate hides them
// in the jar as shipped.
//
// A source form (the installed jar a patch starts from) inflates every
// deflated entry that inflates cleanly to its declared size. A target form
// (the jar a patch makes) inflates only the entries that raw deflate of
// zlib, memory level 8 and the default strategy, at some level, reproduces
// byte for byte, and records that level, so that the form can be turned
// back into the very jar. Either form is a function of the jar's bytes
// alone. Failure is reported by build()'s result and its error text.
// Not thread-safe (build() inflates on a few threads of its own); holds the
// jar and the form in memory.
class JarForm {
public:
    enum class Purpose { Source, Target };

    struct Region {
        uint64_t formOffset = 0;      // where the inflated bytes start in the form
        uint64_t length = 0;          // inflated bytes
        uint64_t jarOffset = 0;       // where the deflated bytes start in the jar
        uint64_t deflatedLength = 0;
        int level = 0;                // Target: the level that reproduces them; Source: 0
    };

    // What a form may hold at most: the client keeps it in memory.
    static constexpr uint64_t kMaxFormBytes = 512ull << 20;

    // Builds the form of the jar at the path (opened as host::SafeFile
    // opens our files: no link followed). False when it cannot be read or
    // the form would pass kMaxFormBytes. A file that is no zip, or
    // entries that do not inflate, are kept as they are.
    bool build(const std::string& path, Purpose purpose, std::string& error);
    // The same of a jar's bytes already read (at most kMaxFormBytes).
    bool buildFromBytes(std::string jar, Purpose purpose, std::string& error);

    const std::string& jar() const { return mJar; }
    const std::string& bytes() const { return mForm; }
    std::string& bytes() { return mForm; }
    const std::vector<Region>& regions() const { return mRegions; }

    // Raw deflate of zlib at the level, memory level 8, default strategy,
    // in one call; false when zlib fails.
    static bool deflate(const char* data, size_t length, int level, std::string& out);

private:
    // An entry that may be inflated; level -1 once it stays deflated.
    struct Candidate : Region {};

    // Inflates every candidate into its place in the form (and, with
    // findLevels, finds the level that deflates it back), on a few threads.
    void inflateAll(std::vector<Candidate>& candidates, bool findLevels);

    std::string mJar;
    std::string mForm;
    std::vector<Region> mRegions;
};
