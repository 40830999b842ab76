#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "delta/JarForm.h"

// The patch file that turns one launcher.jar into the next, version 1:
//
//   offset  size  field
//        0     8  magic "OVDELTA\n"
//        8     1  format version (1)
//        9     1  method (1: zstd over jar forms, entries deflated again;
//                 2: an ovdiff stream over jar forms, zstd-compressed)
//       10     1  zstd window log the decoder must allow
//       11     5  zero
//       16     8  source jar size       (numbers little-endian)
//       24     8  source form size
//       32     8  target jar size
//       40     8  target form size
//       48     8  target table size
//       56    20  SHA-1 of the source jar
//       76    20  SHA-1 of the target jar
//       96        one zstd frame (content size and checksum in it)
//
// Method 1: the frame decodes, with [source form][source table] as its
// prefix, to [target table][target form]. Method 2: the frame (window at
// most FilePatchFormat::kOvDiffWindowLog) decodes to an ovdiff stream (see
// FilePatchFormat) whose reference is [source form][source table] and whose
// result is [target table][target form]. A table lists a form's regions (see JarForm)
// in columns, each value an unsigned LEB128 number unless noted: the count;
// each region's gap (form bytes since the previous region's end); each
// length; each zlib level (one byte; 0 in a source table); each origin
// (0: deflate the region's bytes at its level; z + 1: the deflated bytes, as
// they are in the source jar, of the source region whose index is the
// previous origin's plus one plus the zigzag-decoded step z; 0 for each
// region of a source table).
//
// A later method or version sits beside this one under the same magic.
// Stateless helpers; failure by result.
struct PatchHeader {
    static constexpr size_t kSize = 96;
    static constexpr char kMagic[9] = "OVDELTA\n";
    static constexpr uint8_t kVersion = 1;
    static constexpr uint8_t kMethodZstdJarForm = 1;
    static constexpr uint8_t kMethodOvDiffJarForm = 2;
    // The manifest's names of the methods.
    static constexpr const char* kMethodName = "zstd-jar-form";
    static constexpr const char* kOvDiffMethodName = "ovdiff-jar-form";
    // The method a manifest's name stands for; 0 for a name not known
    // (inline: the manifest's reader has no patch code).
    static uint8_t methodNamed(const std::string& name) {
        return name == kMethodName ? kMethodZstdJarForm : name == kOvDiffMethodName ? kMethodOvDiffJarForm : 0;
    }
    static const char* nameOf(uint8_t method) {
        return method == kMethodOvDiffJarForm ? kOvDiffMethodName : kMethodName;
    }
    // The largest window a decoder allows: it bounds the decoder's memory.
    static constexpr int kMaxWindowLog = 31;
    // The largest target table: kMaxRegions regions of at most 14 bytes each
    // (forms under 2^35 bytes) and the count.
    static constexpr uint64_t kMaxTableBytes = 4ull << 20;

    uint8_t version = kVersion;
    uint8_t method = kMethodZstdJarForm;
    uint8_t windowLog = 0;
    uint64_t sourceJarSize = 0;
    uint64_t sourceFormSize = 0;
    uint64_t targetJarSize = 0;
    uint64_t targetFormSize = 0;
    uint64_t targetTableSize = 0;
    std::string sourceSha1;  // 40 lower-case hexadecimal digits
    std::string targetSha1;

    // The window log that reaches back over size bytes (at least 10).
    static int windowLogFor(uint64_t size);

    std::string encode() const;
    // Parses kSize bytes. Unknown magic: "not a patch"; another version or
    // method: "version V, method M is not known"; values out of range (a
    // table over kMaxTableBytes among them): "damaged header".
    static bool decode(const char* bytes, PatchHeader& header, std::string& error);
};

// One region of a target form as the patch gives it.
struct PatchRegion {
    uint64_t formOffset = 0;
    uint64_t length = 0;
    int level = 0;
    // Index of the source region whose deflated bytes are taken; -1: deflate.
    long long origin = -1;
};

namespace PatchTable {

// The most regions a target table may list: far more entries than a jar
// holds (a zip without zip64 holds 65,535), so that a table's count cannot
// make its reader hold more than a few MiB.
constexpr uint64_t kMaxRegions = 1ull << 18;

// The table of a source form, as it ends the decoder's prefix.
std::string encodeSource(const std::vector<JarForm::Region>& regions);
// The table of a target form.
std::string encodeTarget(const std::vector<PatchRegion>& regions);
// Parses a target table for a form of formSize bytes whose origins refer to
// sourceCount source regions. False when it is damaged: more than
// kMaxRegions regions, a count that its bytes cannot hold, a region past the
// form's end, a level out of 1..9, an origin out of range, bytes left over.
// The list grows as regions are read, never to the count the table claims.
bool decodeTarget(const std::string& table, uint64_t formSize, size_t sourceCount,
                  std::vector<PatchRegion>& regions);

}  // namespace PatchTable
