// The central directory of a zip archive, read before anything is
// unpacked. Input: the archive's bytes.
// Checks: a refusal says why; read from the file and from the bytes in
// memory, the directory reads the same, twice; an accepted directory's
// every entry starts with a local header (its signature and fixed part)
// inside the file; where minizip too lists the whole archive, as many
// entries, it lists the same entries, in the same order, with the same
// names, kinds, checksums and sizes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzRun.h"
#include "fuzz/MinizipListing.h"
#include "util/ZipDirectory.h"

namespace {

bool sameEntries(const ZipDirectory& a, const ZipDirectory& b) {
    if (a.entries().size() != b.entries().size()) return false;
    for (size_t i = 0; i < a.entries().size(); ++i) {
        const ZipDirectory::Entry& x = a.entries()[i];
        const ZipDirectory::Entry& y = b.entries()[i];
        if (x.name != y.name || x.versionMadeBy != y.versionMadeBy || x.flags != y.flags || x.method != y.method ||
            x.crc != y.crc || x.compressedSize != y.compressedSize || x.uncompressedSize != y.uncompressedSize ||
            x.externalAttributes != y.externalAttributes || x.localHeaderOffset != y.localHeaderOffset ||
            x.usesZip64Fields != y.usesZip64Fields)
            return false;
    }
    return true;
}

void compareWithMinizip(const ZipDirectory& directory, const std::vector<MinizipEntry>& listed) {
    for (size_t i = 0; i < listed.size(); ++i) {
        const ZipDirectory::Entry& ours = directory.entries()[i];
        const MinizipEntry& theirs = listed[i];
        if (ours.name != theirs.name || ours.versionMadeBy != theirs.versionMadeBy || ours.flags != theirs.flags ||
            ours.method != theirs.method || ours.crc != theirs.crc || ours.compressedSize != theirs.compressedSize ||
            ours.uncompressedSize != theirs.uncompressedSize || ours.externalAttributes != theirs.externalAttributes)
            FuzzRun::fault("entry " + std::to_string(i) + " (" + ours.name + ") differs from minizip's (" +
                           theirs.name + "): sizes " + std::to_string(ours.compressedSize) + "/" +
                           std::to_string(ours.uncompressedSize) + " against " +
                           std::to_string(theirs.compressedSize) + "/" + std::to_string(theirs.uncompressedSize));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string archive = run.write("archive.zip", bytes);
    ZipDirectory directory;
    const bool read = directory.read(archive);
    if (!read && directory.error().empty()) FuzzRun::fault("a refused directory without a reason");
    ZipDirectory again;
    if (again.read(archive) != read || again.error() != directory.error() || !sameEntries(again, directory))
        FuzzRun::fault("the same directory read twice differently");
    ZipDirectory inMemory;
    if (inMemory.readBytes(bytes) != read || inMemory.error() != directory.error() ||
        !sameEntries(inMemory, directory))
        FuzzRun::fault("the directory read from the bytes differs from the file's: " + inMemory.error() + " / " +
                       directory.error());
    if (!read) return 0;
    for (const ZipDirectory::Entry& entry : directory.entries())
        if (entry.localHeaderOffset > size || size - entry.localHeaderOffset < 30 ||
            bytes.compare(entry.localHeaderOffset, 4, "PK\x03\x04") != 0)
            FuzzRun::fault("no local header where the directory puts " + entry.name + "'s, at " +
                           std::to_string(entry.localHeaderOffset));
    const std::optional<std::vector<MinizipEntry>> listed = minizipListing(archive, false);
    // Where the two take different end records (one left in a comment or
    // trailing bytes) they count differently; the unpacker refuses such an
    // archive for that.
    if (listed && listed->size() == directory.entries().size()) compareWithMinizip(directory, *listed);
    return 0;
}
