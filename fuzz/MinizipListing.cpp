/*
 * Walks a zip's directory with minizip and copies each entry's header fields into a list, reading
 * its data too when asked. An error while opening or walking drops the whole list, but an entry
 * whose data cannot be read stays in it without data. One byte budget is shared by all entries and
 * shrinks as they are read.
 */
#include "fuzz/MinizipListing.h"

#include <minizip/unzip.h>

#include <memory>

namespace {

struct ZipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};

// The current entry's bytes, when they read whole and check.
std::optional<std::string> entryData(unzFile zip, uint64_t& budget) {
    // The budget is spent chunk by chunk and not given back on failure. With 100 left, an entry of
    // 60 leaves 40, one of 50 then fails, and a later one of 30 still fits.
    if (unzOpenCurrentFile(zip) != UNZ_OK) return std::nullopt;
    std::string data;
    char buffer[65536];
    int got = 0;
    while ((got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) {
        if (static_cast<uint64_t>(got) > budget) {
            unzCloseCurrentFile(zip);
            return std::nullopt;
        }
        budget -= static_cast<uint64_t>(got);
        data.append(buffer, static_cast<size_t>(got));
    }
    // minizip compares the CRC only on closing an entry read to its end, so the close result
    // decides whether the data counts.
    const bool closed = unzCloseCurrentFile(zip) == UNZ_OK;
    if (got < 0 || !closed) return std::nullopt;
    return data;
}

}  // namespace

std::optional<std::vector<MinizipEntry>> minizipListing(const std::string& path, bool withData, uint64_t maxData) {
    std::unique_ptr<void, ZipCloser> zip(unzOpen64(path.c_str()));
    if (!zip) return std::nullopt;
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) return std::nullopt;
    std::vector<MinizipEntry> entries;
    // minizip reads a first header even where the directory holds none.
    if (global.number_entry == 0) return entries;
    uint64_t budget = maxData;
    for (int at = unzGoToFirstFile(zip.get()); at != UNZ_END_OF_LIST_OF_FILE; at = unzGoToNextFile(zip.get())) {
        if (at != UNZ_OK) return std::nullopt;
        unz_file_info64 info;
        std::string name(65536, '\0');
        if (unzGetCurrentFileInfo64(zip.get(), &info, &name[0], name.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
            return std::nullopt;
        // Cuts the zero padding by the stored length, so a name with a NUL inside stays whole.
        name.resize(std::min<size_t>(info.size_filename, name.size()));
        MinizipEntry entry;
        entry.name = name;
        entry.versionMadeBy = info.version;
        entry.flags = info.flag;
        entry.method = info.compression_method;
        entry.crc = info.crc;
        entry.compressedSize = info.compressed_size;
        entry.uncompressedSize = info.uncompressed_size;
        entry.externalAttributes = info.external_fa;
        if (withData) entry.data = entryData(zip.get(), budget);
        entries.push_back(std::move(entry));
    }
    if (entries.size() != global.number_entry) return std::nullopt;
    return entries;
}
