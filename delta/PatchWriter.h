#pragma once

#include <cstdint>
#include <string>

// Makes the patch (see PatchFormat) that turns one jar into another: the
// target's form compressed by zstd in long mode with the source's form as
// its prefix (or, by the second method, the forms' ovdiff stream compressed). Entries the target shares with the source, deflated bytes and
// all, are taken from the installed jar; the others are deflated again by
// the client at the level recorded for them. Whether the patch rebuilds the
// target exactly is for the caller to prove with PatchApplier. Holds both
// jars, their forms and the patch in memory. Stateless; failure by result
// with an error text.
class PatchWriter {
public:
    struct Result {
        uint64_t patchSize = 0;
        uint64_t sourceFormSize = 0;
        uint64_t targetFormSize = 0;
        size_t targetRegions = 0;    // entries that the form holds inflated
        size_t sharedRegions = 0;    // of those, taken from the installed jar as they are
    };

    // zstd's level for patches: its strongest without the ultra levels.
    static constexpr int kDefaultLevel = 19;

    static bool write(const std::string& sourceJar, const std::string& targetJar, const std::string& patchPath,
                      int level, Result& result, std::string& error);
    // The same by a method of PatchFormat: PatchHeader::kMethodZstdJarForm,
    // or kMethodOvDiffJarForm (the forms' ovdiff stream, which also holds
    // the source form's suffix array, 4 bytes a byte).
    static bool write(const std::string& sourceJar, const std::string& targetJar, const std::string& patchPath,
                      int level, uint8_t method, Result& result, std::string& error);
};
