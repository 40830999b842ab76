#pragma once

#include <vector>

// The data of one zip entry, read through once. The result codes are
// minizip's (UNZ_...). One thread; owns what it opened.
class ZipEntryData {
public:
    virtual ~ZipEntryData() = default;
    virtual bool isOpen() const = 0;
    // Up to buffer.size() bytes of entry data; 0 at the end, negative on error.
    virtual int read(std::vector<char>& buffer) = 0;
    // UNZ_OK when every byte the directory declares arrived, no more, and
    // the checksum matched: UNZ_CRCERROR on a mismatch, UNZ_BADZIPFILE when
    // the data ended early or went on past the declared size.
    virtual int close() = 0;
};
