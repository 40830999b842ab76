/*
 * Turns the patch's header and region tables into bytes and back. PatchHeader::encode() and
 * decode() mirror each other over the same fixed offsets, so a field moved in one must move in the
 * other. A table is written column by column, and decodeTarget() walks the columns in the order
 * encodeTarget() writes them, with one NumberReader that only moves forward. Offsets and origins
 * are stored as differences from the region before, so each pass carries a running end or previous
 * origin that has to advance alike on both sides.
 */
#include "delta/PatchFormat.h"

#include <cstring>

#include "util/ByteCoding.h"

namespace {

using ByteCoding::le64;
using ByteCoding::putLe64;
using ByteCoding::putNumber;

// 40 hexadecimal digits as 20 bytes; false for anything else.
bool putSha1(std::string& out, const std::string& hex) {
    // The length is tested first, so a string of another length appends nothing.
    return hex.size() == 40 && ByteCoding::appendFromHex(hex, out);
}

// Reads LEB128 numbers from a byte string, bounds checked.
class NumberReader {
public:
    explicit NumberReader(const std::string& bytes) : mBytes(bytes) {}
    bool next(uint64_t& value) { return ByteCoding::nextNumber(mBytes, mAt, value); }
    bool nextByte(int& value) {
        if (mAt >= mBytes.size()) return false;
        value = static_cast<unsigned char>(mBytes[mAt++]);
        return true;
    }
    bool atEnd() const { return mAt == mBytes.size(); }

private:
    // A reference, not a copy: the string must outlive the reader.
    const std::string& mBytes;
    size_t mAt = 0;
};

}  // namespace

// Before C++17 a static constexpr array used through a pointer, as encode() and decode() do, needs
// this definition to link.
constexpr char PatchHeader::kMagic[9];

// The smallest power of two that holds size, from 10 to 63: 1024 gives 10, 1025 gives 11.
int PatchHeader::windowLogFor(uint64_t size) {
    int bits = 10;
    while (bits < 63 && (1ull << bits) < size) ++bits;
    return bits;
}

std::string PatchHeader::encode() const {
    std::string out(kMagic, 8);
    out.push_back(static_cast<char>(version));
    out.push_back(static_cast<char>(method));
    out.push_back(static_cast<char>(windowLog));
    out.append(5, '\0');
    for (uint64_t value : {sourceJarSize, sourceFormSize, targetJarSize, targetFormSize, targetTableSize})
        putLe64(out, value);
    // The fields so far take 56 bytes. The padding counts from what is already there, so the
    // target's SHA-1 starts at 76 and the header ends at kSize even if the hex was refused.
    if (!putSha1(out, sourceSha1)) out.append(20 - (out.size() - 56), '\0');
    if (!putSha1(out, targetSha1)) out.append(kSize - out.size(), '\0');
    return out;
}

bool PatchHeader::decode(const char* bytes, PatchHeader& header, std::string& error) {
    if (std::memcmp(bytes, kMagic, 8) != 0) {
        error = "not a patch";
        return false;
    }
    header.version = static_cast<uint8_t>(bytes[8]);
    header.method = static_cast<uint8_t>(bytes[9]);
    // Judged before the other fields are read, so a patch of another version is reported as not
    // known, not as damaged.
    if (header.version != kVersion ||
        (header.method != kMethodZstdJarForm && header.method != kMethodOvDiffJarForm)) {
        error = "version " + std::to_string(header.version) + ", method " + std::to_string(header.method) +
                " is not known";
        return false;
    }
    header.windowLog = static_cast<uint8_t>(bytes[10]);
    header.sourceJarSize = le64(bytes + 16);
    header.sourceFormSize = le64(bytes + 24);
    header.targetJarSize = le64(bytes + 32);
    header.targetFormSize = le64(bytes + 40);
    header.targetTableSize = le64(bytes + 48);
    header.sourceSha1 = ByteCoding::hex(bytes + 56, 20);
    header.targetSha1 = ByteCoding::hex(bytes + 76, 20);
    bool zero = true;
    for (int i = 11; i < 16; ++i) zero = zero && bytes[i] == 0;
    if (!zero || header.windowLog < 10 || header.windowLog > kMaxWindowLog ||
        header.sourceFormSize > JarForm::kMaxFormBytes || header.targetFormSize > JarForm::kMaxFormBytes ||
        header.targetJarSize > header.targetFormSize || header.targetTableSize > header.targetFormSize ||
        header.targetTableSize > kMaxTableBytes) {
        error = "damaged header";
        return false;
    }
    return true;
}

// Regions must be in form order and not overlap, or the unsigned gap wraps. Regions at 10 (length
// 5) and 20 (length 3) give gaps 10 and 5.
std::string PatchTable::encodeSource(const std::vector<JarForm::Region>& regions) {
    std::string out;
    putNumber(out, regions.size());
    uint64_t end = 0;
    for (const JarForm::Region& region : regions) {
        putNumber(out, region.formOffset - end);
        end = region.formOffset + region.length;
    }
    for (const JarForm::Region& region : regions) putNumber(out, region.length);
    out.append(regions.size(), '\0');  // levels
    out.append(regions.size(), '\0');  // origins
    return out;
}

std::string PatchTable::encodeTarget(const std::vector<PatchRegion>& regions) {
    std::string out;
    putNumber(out, regions.size());
    uint64_t end = 0;
    for (const PatchRegion& region : regions) {
        putNumber(out, region.formOffset - end);
        end = region.formOffset + region.length;
    }
    for (const PatchRegion& region : regions) putNumber(out, region.length);
    for (const PatchRegion& region : regions) out.push_back(static_cast<char>(region.level));
    long long previous = -1;
    for (const PatchRegion& region : regions) {
        if (region.origin < 0) {
            putNumber(out, 0);
            continue;
        }
        // Zigzag of the step from the region after the previous origin, plus one.
        const long long step = region.origin - (previous + 1);
        // Origins 4, 5, 3 make steps 4, 0, -3 and are stored as 9, 1, 6; the plus one keeps 0 free
        // for "no origin".
        putNumber(out, (step >= 0 ? static_cast<uint64_t>(step) << 1 : (static_cast<uint64_t>(-step) << 1) - 1) + 1);
        previous = region.origin;
    }
    return out;
}

// On false, regions may be left partly filled, with gaps still in place of offsets; use it only
// after true.
bool PatchTable::decodeTarget(const std::string& table, uint64_t formSize, size_t sourceCount,
                              std::vector<PatchRegion>& regions) {
    regions.clear();
    NumberReader reader(table);
    uint64_t count = 0;
    // Each region takes at least four bytes of the table.
    if (!reader.next(count) || count > table.size() / 4 || count > kMaxRegions) return false;
    for (uint64_t i = 0; i < count; ++i) {
        PatchRegion region;
        if (!reader.next(region.formOffset)) return false;  // the gap, for now
        regions.push_back(region);
    }
    uint64_t end = 0;
    for (PatchRegion& region : regions) {
        // end never passes formSize, so the subtraction cannot wrap; comparing with the room left
        // also avoids a sum that could overflow.
        if (region.formOffset > formSize - end || !reader.next(region.length)) return false;
        region.formOffset += end;
        if (region.length > formSize - region.formOffset) return false;
        end = region.formOffset + region.length;
    }
    for (PatchRegion& region : regions)
        if (!reader.nextByte(region.level) || region.level < 1 || region.level > 9) return false;
    long long previous = -1;
    for (PatchRegion& region : regions) {
        uint64_t value = 0;
        if (!reader.next(value)) return false;
        // previous stays as it is, as in encodeTarget(), so the next step counts from the last
        // origin given.
        if (value == 0) continue;
        const uint64_t zigzag = value - 1;
        // Bounds the step before it becomes signed, so the sum below cannot overflow.
        if (zigzag >> 1 > sourceCount) return false;
        const long long step = (zigzag & 1) ? -static_cast<long long>((zigzag + 1) >> 1)
                                            : static_cast<long long>(zigzag >> 1);
        const long long origin = previous + 1 + step;
        if (origin < 0 || origin >= static_cast<long long>(sourceCount)) return false;
        region.origin = origin;
        previous = origin;
    }
    return reader.atEnd();
}
