#include "util/ZipUnpacker.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "util/File.h"
#include "util/LogFile.h"

namespace {

// Names must be shorter than this, terminating zero included.
constexpr unsigned kNameBufferSize = 512;
constexpr unsigned kCopyBufferSize = 0x2000;

// Whether the file is a zip archive without entries: nothing but the end
// record (and its comment). The zip reader refuses these, since it takes an
// end record at offset 0 for a missing one.
bool isEmptyArchive(const std::string& path) {
    constexpr size_t kEndRecordSize = 22;
    std::ifstream in(path, std::ios::binary);
    char record[kEndRecordSize];
    if (!in.read(record, sizeof record)) return false;
    auto field = [&record](size_t offset) {
        return static_cast<unsigned>(static_cast<unsigned char>(record[offset])) |
               static_cast<unsigned>(static_cast<unsigned char>(record[offset + 1])) << 8;
    };
    if (std::memcmp(record, "PK\x05\x06", 4) != 0) return false;
    for (size_t offset = 4; offset < 20; offset += 2)
        if (field(offset) != 0) return false;  // disks, entry counts, directory size and offset
    in.ignore(field(20));
    return in.gcount() == static_cast<std::streamsize>(field(20)) && in.peek() == EOF;
}

// Owns an open archive.
class ZipReader {
public:
    explicit ZipReader(const std::string& path) : mZip(unzOpen64(path.c_str())) {}
    ~ZipReader() { close(); }
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool isOpen() const { return mZip != nullptr; }
    unzFile get() const { return mZip; }
    void close() {
        if (mZip != nullptr) unzClose(mZip);
        mZip = nullptr;
    }

private:
    unzFile mZip;
};

// Owns the archive's open current entry.
class OpenEntry {
public:
    explicit OpenEntry(unzFile zip) : mZip(zip), mOpen(unzOpenCurrentFile(zip) == UNZ_OK) {}
    ~OpenEntry() { close(); }
    OpenEntry(const OpenEntry&) = delete;
    OpenEntry& operator=(const OpenEntry&) = delete;

    bool isOpen() const { return mOpen; }
    // Up to size bytes of entry data; 0 at the end, negative on error.
    int read(std::vector<char>& buffer) {
        return unzReadCurrentFile(mZip, buffer.data(), static_cast<unsigned>(buffer.size()));
    }
    // UNZ_CRCERROR when the data read does not match its checksum;
    // UNZ_BADZIPFILE when the data ended before the size the archive records
    // (the reader checks the checksum only once that size is reached).
    int close() {
        if (!mOpen) return UNZ_OK;
        mOpen = false;
        const bool complete = unzeof(mZip) == 1;
        int result = unzCloseCurrentFile(mZip);
        if (result == UNZ_OK && !complete) result = UNZ_BADZIPFILE;
        return result;
    }

private:
    unzFile mZip;
    bool mOpen;
};

// The current entry's name and whether it is a directory. False when the
// reader fails, or the name is empty or too long for the name buffer; name
// then holds what the reader delivered.
bool readEntryName(unzFile zip, std::string& name, bool& isDirectory) {
    unz_file_info64 info;
    char buffer[kNameBufferSize] = {};
    int result = unzGetCurrentFileInfo64(zip, &info, buffer, sizeof buffer, nullptr, 0, nullptr, 0);
    if (result != UNZ_OK) {
        name.clear();
        return false;
    }
    name.assign(buffer, std::min<uLong>(info.size_filename, sizeof buffer));
    if (info.size_filename == 0 || info.size_filename >= sizeof buffer) return false;
    isDirectory = name.back() == '/';
    return true;
}

// Whether a path component, with "\" read as "/", is "..".
bool hasParentComponent(const std::string& name) {
    size_t start = 0;
    for (;;) {
        size_t end = name.find_first_of("/\\", start);
        std::string component = name.substr(start, end == std::string::npos ? end : end - start);
        if (component == "..") return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// Copies the open entry into target. False, after one log line, on failure.
bool copyEntry(OpenEntry& entry, File& target, std::vector<char>& buffer, LogFile& log) {
    for (;;) {
        int count = entry.read(buffer);
        if (count < 0) {
            log << "Unpack error: " << count << std::endl;
            return false;
        }
        if (count == 0) break;
        // The target is known to be an open file: write to its stream directly.
        target.stream().write(buffer.data(), count);
    }
    target.close();
    if (target.stream().fail()) {
        log << "Could not write destination file: " << target.getPath() << std::endl;
        return false;
    }
    // A checksum mismatch means what was written is not the archive's data.
    int closed = entry.close();
    if (closed != UNZ_OK) {
        log << "Unpack error: " << closed << std::endl;
        return false;
    }
    return true;
}

// Extracts the current entry below destination. False, after its log line,
// when the extraction must stop.
bool extractEntry(unzFile zip, const File& destination, std::vector<char>& buffer, LogFile& log) {
    std::string name;
    bool isDirectory = false;
    if (!readEntryName(zip, name, isDirectory)) {
        log << "Could not read file info: " << name << std::endl;
        return false;
    }
    if (hasParentComponent(name)) return true;
    // Absolute names are taken relative to the destination.
    File target(destination, sanitizeFilePath(name, true));

    if (isDirectory) {
        target.mkDirs();
        return true;
    }
    OpenEntry entry(zip);
    if (!entry.isOpen()) {
        log << "Could not open file: " << target.getPath() << std::endl;
        return false;
    }
    target.openFile(std::ios::out | std::ios::binary | std::ios::trunc);
    if (!target.isFileOpen()) {
        log << "Could not open destination file: " << target.getPath() << std::endl;
        return false;
    }
    return copyEntry(entry, target, buffer, log);
}

// Reads the current entry's data through. False, after a log line, when it
// cannot be read or its checksum does not match.
bool verifyEntry(unzFile zip, std::vector<char>& buffer, LogFile& log) {
    std::string name;
    bool isDirectory = false;
    if (!readEntryName(zip, name, isDirectory)) {
        log << "Could not read file info: " << name << std::endl;
        return false;
    }
    OpenEntry entry(zip);
    int result = entry.isOpen() ? UNZ_OK : UNZ_BADZIPFILE;
    while (result == UNZ_OK) {
        int count = entry.read(buffer);
        if (count == 0) break;
        if (count < 0) result = count;
    }
    if (result == UNZ_OK) result = entry.close();
    if (result != UNZ_OK) {
        log << "Damaged archive entry: " << name << " (" << result << ")" << std::endl;
        return false;
    }
    return true;
}

}  // namespace

bool ZipUnpacker::unpackFile(const File& archive, const File& destination, Platform*,
                             LogFile& log) {
    log << "Unpack " << archive.getPath() << std::endl;
    destination.mkDirs();

    ZipReader zip(archive.getNativePath());
    if (!zip.isOpen()) {
        if (isEmptyArchive(archive.getNativePath())) {
            log << "Unpack successful" << std::endl;
            return true;
        }
        log << archive.getPath() << " not found" << std::endl;
        return false;
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) {
        log << "Could not read file global info" << std::endl;
        return false;
    }

    std::vector<char> buffer(kCopyBufferSize);
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        if (!extractEntry(zip.get(), destination, buffer, log)) return false;
        // A failure to move on ends the run without a further line.
        if (i + 1 < global.number_entry && unzGoToNextFile(zip.get()) != UNZ_OK) return false;
    }
    zip.close();
    log << "Unpack successful" << std::endl;
    return true;
}

bool ZipUnpacker::verifyArchive(const File& archive, LogFile& log) {
    ZipReader zip(archive.getNativePath());
    if (!zip.isOpen()) {
        if (isEmptyArchive(archive.getNativePath())) return true;
        log << "Could not open archive: " << archive.getPath() << std::endl;
        return false;
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) {
        log << "Could not read file global info" << std::endl;
        return false;
    }
    std::vector<char> buffer(kCopyBufferSize);
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        if (!verifyEntry(zip.get(), buffer, log)) return false;
        if (i + 1 < global.number_entry && unzGoToNextFile(zip.get()) != UNZ_OK) {
            log << "Could not move to the next entry of " << archive.getPath() << std::endl;
            return false;
        }
    }
    return true;
}
