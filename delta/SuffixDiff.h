#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// The difference of two byte strings in bsdiff's manner: the new string is
// cut into records, each a stretch approximately matching the old string at
// a read position (its bytes sent as differences, mostly zeros), then a
// stretch sent as it is, then a move of the read position. Matches are found
// through the old string's suffix array (libdivsufsort). Holds 4 bytes per
// old byte for the array; both strings are the caller's. Stateless; failure
// by result (no memory for the array, strings of 2 GiB or more).
class SuffixDiff {
public:
    struct Record {
        uint64_t targetStart = 0;  // where the record's bytes start in the new string
        uint64_t readStart = 0;    // the read position in the old string at its start
        uint64_t add = 0;          // bytes made as new[i] = old[read + i] + difference
        uint64_t copy = 0;         // bytes sent as they are, after those
        int64_t seek = 0;          // the read position moves by this after the record
    };
    // Takes the records in order; false stops the difference.
    using Sink = std::function<bool(const Record&)>;

    static bool diff(const unsigned char* old, uint64_t oldSize, const unsigned char* target, uint64_t targetSize,
                     const Sink& sink);

    // Takes the stream's bytes in order; false stops it.
    using ByteSink = std::function<bool(const char* bytes, size_t length)>;
    // The whole ovdiff stream (see FilePatchFormat) of the difference, a
    // bare seek merged into the record before it. False when the
    // difference cannot be made or the sink stops it.
    static bool encode(const unsigned char* old, uint64_t oldSize, const unsigned char* target,
                       uint64_t targetSize, const ByteSink& out);
};
