#pragma once

#include <cstdint>
#include <string>

// How one file of a bundle's tree is fetched: a method, named in the
// manifest, and the bounds every applier holds to. Each patch is one zstd
// frame (content checksum on); what it decodes to depends on the method:
//
//   "zstd"      the file itself;
//   "zstd-ref"  the file itself, with the previous file at the same path as
//               the decoder's prefix (long mode; the window reaches over the
//               previous file and the new one);
//   "ovdiff"    a difference stream against the previous file:
//                 magic "OVDIFF1\n"
//                 previous file's size, new file's size   (LEB128 numbers)
//                 records until the new file is whole, each:
//                   add length, copy length, seek (LEB128; seek zigzag)
//                   add length bytes, each added (mod 256) to the previous
//                     file's byte at the read position, which then moves on
//                   copy length bytes, copied as they are
//                   the read position moves by seek
//                 (only the first record may make no bytes: a bare seek)
//               The records interleave control and data, so that the stream
//               applies while it arrives; a read outside the previous file,
//               a record past the new file's size, or a byte after its end
//               is damage.
//
// A zstd or zstd-ref frame must declare the new file's size as its content
// size; an ovdiff frame's window is at most kOvDiffWindowLog. Stateless
// helpers; failure by result.
struct FilePatchFormat {
    enum class Method { Zstd, ZstdRef, OvDiff };

    // No file of a tree, nor a previous file, is larger.
    static constexpr uint64_t kMaxFileBytes = 1ull << 30;
    // The largest window a zstd or zstd-ref frame may ask for.
    static constexpr int kMaxWindowLog = 31;
    // The window of an ovdiff frame: its stream is mostly small differences.
    static constexpr int kOvDiffWindowLog = 24;
    static constexpr char kOvDiffMagic[9] = "OVDIFF1\n";
    // zstd's level for every method: its strongest without the ultra levels.
    static constexpr int kLevel = 19;

    static const char* nameOf(Method method);
    // False for a name this build does not know.
    static bool methodFromName(const std::string& name, Method& method);
    // Whether the method starts from the previous file.
    static bool needsReference(Method method) { return method != Method::Zstd; }
    // The window log a zstd-ref frame from a reference of referenceSize to
    // a file of targetSize uses, and the largest its applier allows.
    static int referenceWindowLog(uint64_t referenceSize, uint64_t targetSize);

    // Numbers are LEB128, written and read by ByteCoding; a signed one is
    // zigzag coded first.
    static uint64_t zigzag(int64_t value);
    static int64_t unzigzag(uint64_t value);
};
