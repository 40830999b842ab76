#pragma once

#include <memory>
#include <string>
#include <utility>

#include "download/DecodedFile.h"

// What a download makes of its bytes while they arrive, given to it as a
// value when it is made: nothing, an LZMA-alone stream decoded into a file,
// or a patch applied to the installed jar, the new jar written to a file.
// Once the download is verified it puts what the decoding made in *result,
// which the task that uses the decoded file was given too.
struct DecodePlan {
    enum class Kind { None, Lzma, Patch };

    Kind kind = Kind::None;
    std::string output;       // the decoded file
    std::string patchSource;  // Patch: the installed jar it applies to
    std::shared_ptr<DecodedFile> result;

    static DecodePlan lzma(std::string output, std::shared_ptr<DecodedFile> result) {
        return {Kind::Lzma, std::move(output), "", std::move(result)};
    }
    static DecodePlan patch(std::string output, std::string patchSource, std::shared_ptr<DecodedFile> result) {
        return {Kind::Patch, std::move(output), std::move(patchSource), std::move(result)};
    }
};
