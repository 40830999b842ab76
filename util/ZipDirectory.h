#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The central directory of a zip archive, read on its own from the end
// record (and the zip64 end record where there is one), independent of the
// zip reader that extracts the data. It gives every entry's sizes with their
// zip64 extra field applied, and it tells a damaged directory: an end record
// whose entry count or directory size disagrees with the headers the
// directory holds, a directory outside the file, a header cut short, an
// entry whose local header is not where the directory puts it. Reports
// failure by read()'s result and error(); nothing throws.
class ZipDirectory {
public:
    struct Entry {
        std::string name;
        uint16_t versionMadeBy = 0;
        uint16_t flags = 0;
        uint16_t method = 0;
        uint32_t crc = 0;
        uint64_t compressedSize = 0;
        uint64_t uncompressedSize = 0;
        uint32_t externalAttributes = 0;
        // Where the entry's local header starts in the file.
        uint64_t localHeaderOffset = 0;
        // Whether a size or the offset came from the zip64 extra field.
        bool usesZip64Fields = false;
    };

    // Reads the directory of the archive at path. False when it cannot be
    // read or is damaged; error() then says why in a few words.
    bool read(const std::string& path);
    // The same for an archive's bytes held in memory.
    bool readBytes(const std::string& archive);

    const std::vector<Entry>& entries() const { return mEntries; }
    const std::string& error() const { return mError; }

private:
    // Reads size bytes at an offset of the archive; false when it holds fewer.
    using Reader = std::function<bool(uint64_t offset, size_t size, std::string& bytes)>;

    bool parse(uint64_t fileSize, const Reader& readRange);
    bool fail(const std::string& error);

    std::vector<Entry> mEntries;
    std::string mError;
};
