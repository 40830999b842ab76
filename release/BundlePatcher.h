#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "delta/FilePatchFormat.h"

// Makes the downloads of the files of a new bundle: for each file, the file
// compressed alone ("zstd") and, when the previous release has another file
// at its path, a patch from it by each of "zstd-ref" and "ovdiff"; each is
// applied here with the updater's own code (FilePatchApplier) and kept only
// when it makes the file; the smallest patch is kept when it is smaller
// than the file compressed alone. Files are written into the folder under
// names that hold the SHA-256 of their bytes (<name>.<sha256>.<ext>).
// Runs its jobs on a few threads of its own, largest files first; call
// from one thread. Reports by its result with an error text (a file that
// cannot be read or written); a patch that fails its check is left out with
// a line in notes.
class BundlePatcher {
public:
    struct Job {
        std::string file;              // the new file
        std::string previous;          // the previous file at its path, "" for none
        std::string previousSha256;
        std::string name;              // the file's name, for the names of its downloads
    };
    struct Download {
        FilePatchFormat::Method method = FilePatchFormat::Method::Zstd;
        std::string fileName;          // in the folder
        uint64_t size = 0;
        std::string sha256;
        double seconds = 0;            // to make it
    };
    struct Result {
        Download whole;
        bool hasPatch = false;
        Download patch;                // when hasPatch, made from the previous file
        std::vector<std::string> notes;
    };

    // threads: 0 for as many as the machine has, at most a few.
    static bool make(const std::vector<Job>& jobs, const std::string& folder, unsigned threads,
                     std::vector<Result>& results, std::string& error);
};
