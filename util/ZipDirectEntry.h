#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "util/ZipDirectory.h"
#include "util/ZipEntryData.h"

// An entry whose sizes or offset live in the zip64 extra field, read from
// the archive with zlib by what the directory says: the zip reader ignores
// that field in its directory and would read such an entry with sizes of
// all ones. Stored and deflated entries; encrypted ones are not opened.
// The entry must outlive the reader.
class ZipDirectEntry : public ZipEntryData {
public:
    ZipDirectEntry(const std::string& archive, const ZipDirectory::Entry& entry);
    ~ZipDirectEntry() override;
    ZipDirectEntry(const ZipDirectEntry&) = delete;
    ZipDirectEntry& operator=(const ZipDirectEntry&) = delete;

    bool isOpen() const override { return mOpen; }
    int read(std::vector<char>& buffer) override;
    int close() override;

private:
    static constexpr size_t kInputSize = 1 << 16;
    static constexpr size_t kLocalHeaderSize = 30;

    // Finds the data behind the local header.
    bool open();
    bool fillInput();
    int readStored(std::vector<char>& buffer);
    // Counts and checks what a read delivers; past the declared size the
    // data is not the archive's.
    int produced(const std::vector<char>& buffer, size_t count);

    const ZipDirectory::Entry& mEntry;
    std::ifstream mIn;
    std::vector<char> mInput;
    z_stream mStream{};
    uint64_t mRemainingInput = 0;
    uint64_t mWritten = 0;
    uint32_t mCrc = 0;
    bool mOpen = false;
    bool mInflating = false;
    bool mEnded = false;
};
