#include "delta/JarForm.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "host/SafeFile.h"
#include "util/ZipDirectory.h"

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr uint16_t kDeflated = 8;

uint32_t le16(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}
uint32_t le32(const std::string& bytes, size_t at) { return le16(bytes, at) | le16(bytes, at + 2) << 16; }

// Inflates raw deflate data into out (appended); true only when the data is
// one complete deflate stream of exactly expected plain bytes.
bool inflateExactly(const char* data, uint64_t length, uint64_t expected, std::string& out) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&stream, inflateEnd);
    const size_t start = out.size();
    out.resize(start + expected);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = reinterpret_cast<Bytef*>(&out[start]);
    stream.avail_out = static_cast<uInt>(expected);
    const int result = inflate(&stream, Z_FINISH);
    const bool exact = result == Z_STREAM_END && stream.avail_in == 0 && stream.avail_out == 0;
    if (!exact) out.resize(start);
    return exact;
}

// The level of zlib's raw deflate that gives exactly these deflated bytes,
// trying the one that served last first; 0 when none does.
int reproducingLevel(const std::string& plain, const char* deflated, uint64_t deflatedLength, int& lastLevel,
                     std::string& scratch) {
    const int order[] = {lastLevel, 6, 9, 1, 2, 3, 4, 5, 7, 8};
    for (int i = 0; i < 10; ++i) {
        const int level = order[i];
        if (i > 0 && level == lastLevel) continue;
        if (!JarForm::deflate(plain.data(), plain.size(), level, scratch)) return 0;
        if (scratch.size() == deflatedLength && std::memcmp(scratch.data(), deflated, deflatedLength) == 0) {
            lastLevel = level;
            return level;
        }
    }
    return 0;
}

}  // namespace

bool JarForm::deflate(const char* data, size_t length, int level, std::string& out) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&stream, deflateEnd);
    out.resize(deflateBound(&stream, static_cast<uLong>(length)));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    if (::deflate(&stream, Z_FINISH) != Z_STREAM_END) return false;
    out.resize(stream.total_out);
    return true;
}

bool JarForm::build(const std::string& path, Purpose purpose, std::string& error) {
    mForm.clear();
    mRegions.clear();
    mJar.clear();
    host::SafeFile file = host::SafeFile::open(path, host::SafeFile::Mode::Read);
    const host::SafeFile::Status status =
        file.isOpen() ? file.readAll(static_cast<size_t>(kMaxFormBytes), mJar) : file.status();
    if (status == host::SafeFile::Status::TooLarge) {
        error = path + " is too large for a patch";
        return false;
    }
    if (status != host::SafeFile::Status::Ok) {
        error = file.error().empty() ? "cannot read " + path : file.error();
        return false;
    }
    std::vector<ZipDirectory::Entry> entries;
    ZipDirectory directory;
    if (directory.readBytes(mJar)) entries = directory.entries();
    std::vector<const ZipDirectory::Entry*> deflated;
    for (const ZipDirectory::Entry& entry : entries)
        if (entry.method == kDeflated) deflated.push_back(&entry);
    std::sort(deflated.begin(), deflated.end(), [](const ZipDirectory::Entry* a, const ZipDirectory::Entry* b) {
        return a->localHeaderOffset < b->localHeaderOffset;
    });

    uint64_t copied = 0;  // jar bytes consumed into the form so far
    int lastLevel = 6;
    std::string plain;
    std::string scratch;
    for (const ZipDirectory::Entry* entry : deflated) {
        const uint64_t header = entry->localHeaderOffset;
        if (header < copied || header + kLocalHeaderSize > mJar.size() || le32(mJar, header) != kLocalHeaderSignature)
            continue;
        const uint64_t data = header + kLocalHeaderSize + le16(mJar, header + 26) + le16(mJar, header + 28);
        if (data > mJar.size() || entry->compressedSize > mJar.size() - data) continue;
        if (mForm.size() + (data - copied) + entry->uncompressedSize + (mJar.size() - data) > kMaxFormBytes) {
            error = "the jar's entries inflate to more than " + std::to_string(kMaxFormBytes >> 20) + " MiB";
            return false;
        }
        plain.clear();
        if (!inflateExactly(&mJar[data], entry->compressedSize, entry->uncompressedSize, plain)) continue;
        int level = 0;
        if (purpose == Purpose::Target) {
            level = reproducingLevel(plain, &mJar[data], entry->compressedSize, lastLevel, scratch);
            if (level == 0) continue;
        }
        mForm.append(mJar, copied, data - copied);
        Region region;
        region.formOffset = mForm.size();
        region.length = plain.size();
        region.jarOffset = data;
        region.deflatedLength = entry->compressedSize;
        region.level = level;
        mRegions.push_back(region);
        mForm += plain;
        copied = data + entry->compressedSize;
    }
    mForm.append(mJar, copied, std::string::npos);
    return true;
}
