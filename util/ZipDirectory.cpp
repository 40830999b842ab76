/*
 * Locates a zip archive's end record, reads the central directory it describes and turns each
 * header into an Entry. read() and readBytes() drop the previous result and give parse() a range
 * reader over a file or over memory, so both go through the same checks. parse() works from the
 * end record to the zip64 end record, if a locator announces one, then through the headers and
 * last to the local headers they point at. A failed check leaves through fail(), so a caller gets
 * either the complete list or an empty one with a reason.
 */
#include "util/ZipDirectory.h"

#include <algorithm>
#include <fstream>

#include "host/SafeFile.h"
#include "util/ByteCoding.h"

namespace {

// Bytes in the fixed part of each record, signature included; any variable fields come behind it.
constexpr size_t kEndRecordSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndRecordSize = 56;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kMaxCommentSize = 0xffff;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kMax32 = 0xffffffffu;
constexpr uint16_t kMax16 = 0xffffu;

using ByteCoding::le16;
using ByteCoding::le32;
using ByteCoding::le64;

// Reads size bytes at offset; false when the file holds fewer.
bool readAt(std::ifstream& in, uint64_t offset, size_t size, std::string& bytes) {
    bytes.assign(size, '\0');
    // An earlier read that ran past the end leaves the stream failed, and seekg would then do
    // nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    return in && in.read(&bytes[0], static_cast<std::streamsize>(size)) &&
           in.gcount() == static_cast<std::streamsize>(size);
}

// Applies an entry's zip64 extra field: it holds, in this order, the
// fields whose 32-bit value is all ones. False when it is too short.
bool applyZip64Extra(const std::string& extra, uint32_t compressed32, uint32_t uncompressed32,
                     uint32_t offset32, ZipDirectory::Entry& entry) {
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        const uint16_t id = le16(extra, at);
        const size_t size = le16(extra, at + 2);
        // A field that claims more bytes than are left ends the walk, and the entry keeps its
        // 32-bit values.
        if (at + 4 + size > extra.size()) break;
        if (id == kZip64ExtraId) {
            size_t field = at + 4;
            const size_t end = field + size;
            auto take = [&](uint64_t& value) {
                // Bounded by the field's own end, not by that of the whole extra data, so a short
                // field never takes its value from the next one. With both sizes all ones and a
                // plain offset, 16 bytes suffice: the uncompressed size in the first 8, the
                // compressed size in the next 8.
                if (field + 8 > end) return false;
                value = le64(extra, field);
                field += 8;
                entry.usesZip64Fields = true;
                return true;
            };
            // The uncompressed size comes first here, while the header itself stores the
            // compressed one first.
            if (uncompressed32 == kMax32 && !take(entry.uncompressedSize)) return false;
            if (compressed32 == kMax32 && !take(entry.compressedSize)) return false;
            if (offset32 == kMax32 && !take(entry.localHeaderOffset)) return false;
            return true;
        }
        at += 4 + size;
    }
    // All ones without a zip64 field: taken as the 32-bit value it is.
    return true;
}

}  // namespace

// Also drops the entries gathered before the failure. The result is false throughout, so that
// callers can write "return fail(...)".
bool ZipDirectory::fail(const std::string& error) {
    mEntries.clear();
    mError = error;
    return false;
}

bool ZipDirectory::read(const std::string& path) {
    mEntries.clear();
    mError.clear();
    // Asked before the stream opens the path: opening a FIFO for reading would block until a
    // writer came, and a link would be followed.
    const host::SafeFile::Status status = host::SafeFile::open(path, host::SafeFile::Mode::Read).status();
    if (status == host::SafeFile::Status::Missing) return fail("cannot be opened");
    if (status != host::SafeFile::Status::Ok) return fail(std::string("is ") + host::describe(status));
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot be opened");
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) return fail("cannot be read");
    return parse(static_cast<uint64_t>(end), [&in](uint64_t offset, size_t size, std::string& bytes) {
        return readAt(in, offset, size, bytes);
    });
}

bool ZipDirectory::readBytes(const std::string& archive) {
    mEntries.clear();
    mError.clear();
    return parse(archive.size(), [&archive](uint64_t offset, size_t size, std::string& bytes) {
        // Compared by subtraction because offset can be any 64-bit value taken from the archive,
        // and offset + size could wrap around. The first test keeps the subtraction from going
        // below zero.
        if (offset > archive.size() || size > archive.size() - offset) return false;
        bytes.assign(archive, static_cast<size_t>(offset), size);
        return true;
    });
}

bool ZipDirectory::parse(uint64_t fileSize, const Reader& readRange) {
    if (fileSize < kEndRecordSize) return fail("no end record");

    // The end record is the last one in the file's final 64 KiB (its comment).
    const uint64_t tailSize = std::min<uint64_t>(fileSize, kEndRecordSize + kMaxCommentSize);
    std::string tail;
    if (!readRange(fileSize - tailSize, static_cast<size_t>(tailSize), tail))
        return fail("cannot be read");
    size_t found = std::string::npos;
    // Searches backwards so that the last signature wins, starting where a whole record still
    // fits, which keeps the field reads below inside tail. A tail of 122 bytes is tested from
    // position 100 down to 0, one of 22 bytes at 0 only.
    for (size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
        if (tail.compare(at, 4, "PK\x05\x06") == 0) {
            found = at;
            break;
        }
    }
    if (found == std::string::npos) return fail("no end record");
    // From a position in tail to one in the file: with 100000 bytes the tail starts at 34443, so a
    // record found at 65535 lies at 99978.
    const uint64_t endRecordOffset = fileSize - tailSize + found;

    // These four values hold unless a zip64 end record is found below, which then replaces them
    // all.
    uint64_t entriesOnDisk = le16(tail, found + 8);
    uint64_t entryCount = le16(tail, found + 10);
    uint64_t directorySize = le32(tail, found + 12);
    uint64_t directoryOffset = le32(tail, found + 16);
    const bool multiDisk = le16(tail, found + 4) != 0 || le16(tail, found + 6) != 0;
    // Where the directory ends: the zip64 end record, or the end record.
    uint64_t directoryEnd = endRecordOffset;

    std::string locator;
    // The locator, if there is one, ends exactly where the end record starts. The size test comes
    // first because the subtraction would wrap around in a shorter file.
    if (endRecordOffset >= kZip64LocatorSize &&
        readRange(endRecordOffset - kZip64LocatorSize, kZip64LocatorSize, locator) &&
        locator.compare(0, 4, "PK\x06\x07") == 0) {
        const uint64_t recordOffset = le64(locator, 8);
        std::string record;
        if (recordOffset + kZip64EndRecordSize > endRecordOffset - kZip64LocatorSize ||
            !readRange(recordOffset, kZip64EndRecordSize, record) ||
            record.compare(0, 4, "PK\x06\x06") != 0)
            return fail("damaged zip64 end record");
        // A disk total of 0 is accepted like 1.
        if (le32(record, 16) != 0 || le32(record, 20) != 0 || le32(locator, 16) > 1)
            return fail("spans several disks");
        entriesOnDisk = le64(record, 24);
        entryCount = le64(record, 32);
        directorySize = le64(record, 40);
        directoryOffset = le64(record, 48);
        directoryEnd = recordOffset;
    } else if (multiDisk) {
        return fail("spans several disks");
    }
    if (entriesOnDisk != entryCount) return fail("spans several disks");
    // Must precede the next check, whose subtraction would wrap around for a larger directory.
    if (directorySize > directoryEnd) return fail("central directory outside the file");
    // Bytes before the archive proper (a program the archive was appended
    // to) shift every offset the archive records; readers take them as this.
    if (directoryOffset > directoryEnd - directorySize)
        return fail("central directory outside the file");
    // The directory is expected to end right at directoryEnd, so any gap counts as prepended
    // bytes. With directoryEnd at 1190, 110 bytes of directory and a recorded offset of 80, the
    // shift is 1000.
    const uint64_t shift = directoryEnd - directorySize - directoryOffset;

    std::string directory;
    if (!readRange(shift + directoryOffset, static_cast<size_t>(directorySize), directory))
        return fail("central directory cannot be read");

    // Every header the directory holds, then the count check.
    size_t at = 0;
    while (at < directory.size()) {
        // The length is tested first, so that the fixed fields read below lie inside the
        // directory.
        if (directory.size() - at < kCentralHeaderSize || directory.compare(at, 4, "PK\x01\x02") != 0)
            return fail("damaged central directory");
        const size_t nameSize = le16(directory, at + 28);
        const size_t extraSize = le16(directory, at + 30);
        const size_t commentSize = le16(directory, at + 32);
        const size_t headerSize = kCentralHeaderSize + nameSize + extraSize + commentSize;
        if (directory.size() - at < headerSize) return fail("damaged central directory");
        // Tested before the entry is added, so reading stops at the first header beyond the count.
        if (mEntries.size() >= entryCount)
            return fail("the end record counts " + std::to_string(entryCount) +
                        " entries, the central directory holds more");

        Entry entry;
        entry.versionMadeBy = le16(directory, at + 4);
        entry.flags = le16(directory, at + 8);
        entry.method = le16(directory, at + 10);
        entry.crc = le32(directory, at + 16);
        const uint32_t compressed32 = le32(directory, at + 20);
        const uint32_t uncompressed32 = le32(directory, at + 24);
        const uint32_t offset32 = le32(directory, at + 42);
        // The 32-bit values go in first; applyZip64Extra() then overwrites just those that are all
        // ones.
        entry.compressedSize = compressed32;
        entry.uncompressedSize = uncompressed32;
        entry.localHeaderOffset = offset32;
        entry.externalAttributes = le32(directory, at + 38);
        // All ones here says that the disk number is in the zip64 field; it is let through without
        // being looked up.
        if (le16(directory, at + 34) != 0 && le16(directory, at + 34) != kMax16)
            return fail("spans several disks");
        entry.name = directory.substr(at + kCentralHeaderSize, nameSize);
        const std::string extra = directory.substr(at + kCentralHeaderSize + nameSize, extraSize);
        if (!applyZip64Extra(extra, compressed32, uncompressed32, offset32, entry))
            return fail("damaged zip64 field of " + entry.name);
        // Both offsets are still as the archive records them, so they are compared before the
        // shift is added. An offset equal to the directory's passes here, but the local header
        // check below refuses it, as a central header's signature stands there.
        if (entry.localHeaderOffset > directoryOffset) return fail("entry outside the file: " + entry.name);
        entry.localHeaderOffset += shift;
        mEntries.push_back(std::move(entry));
        at += headerSize;
    }
    if (mEntries.size() != entryCount)
        return fail("the end record counts " + std::to_string(entryCount) +
                    " entries, the central directory holds " + std::to_string(mEntries.size()));
    // Each entry's data lies behind a local header where the directory says.
    std::string local;
    for (const Entry& entry : mEntries)
        if (!readRange(entry.localHeaderOffset, kLocalHeaderSize, local) || local.compare(0, 4, "PK\x03\x04") != 0)
            return fail("no local header for " + entry.name);
    return true;
}
