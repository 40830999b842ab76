#pragma once

#include <cstdint>
#include <string>

#include "delta/FilePatchFormat.h"

// Makes the patch (see FilePatchFormat) that turns one file of a bundle's
// tree into the next, or that carries a new file alone. Maps both files;
// "ovdiff" also holds the previous file's suffix array (4 bytes a byte).
// Whether the patch makes the file is for the caller to prove with
// FilePatchApplier. Stateless; failure by result with an error text.
class FilePatchWriter {
public:
    struct Result {
        uint64_t patchSize = 0;
        std::string patchSha256;
    };

    // reference: the previous file (unused by "zstd").
    static bool write(FilePatchFormat::Method method, const std::string& reference, const std::string& target,
                      const std::string& patchPath, Result& result, std::string& error);
};
