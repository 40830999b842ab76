#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An archive as minizip itself lists and reads it, for the targets that
// compare our zip readers with it. Holds every entry's data in memory.
struct MinizipEntry {
    std::string name;
    unsigned long versionMadeBy = 0;
    unsigned long flags = 0;
    unsigned long method = 0;
    unsigned long crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    unsigned long externalAttributes = 0;
    // The entry's bytes when minizip reads them whole with a matching
    // checksum (withData only); nothing otherwise.
    std::optional<std::string> data;
};

// Every entry of the archive at path in directory order; nothing when
// minizip cannot open it or move through its whole directory. With
// withData, reads at most maxData bytes of data in all.
std::optional<std::vector<MinizipEntry>> minizipListing(const std::string& path, bool withData,
                                                        uint64_t maxData = 64ull << 20);
