#include "util/ZipUnpacker.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/DirectoryHandle.h"
#include "util/File.h"
#include "util/LogFile.h"

namespace {

// Names must be shorter than this, terminating zero included.
constexpr unsigned kNameBufferSize = 512;
constexpr unsigned kCopyBufferSize = 0x2000;
// The host system a zip writer records in the high byte of "version made
// by", and the file-type bits of the mode it then keeps in the high half of
// the external attributes.
constexpr uLong kMadeOnUnix = 3;
constexpr uLong kUnixFileTypeMask = 0170000;
constexpr uLong kUnixSymbolicLink = 0120000;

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

// What the archive records of one entry.
struct EntryInfo {
    std::string name;
    bool isDirectory = false;
    bool isSymbolicLink = false;
};

// The current entry's name and kind. False when the reader fails, or the
// name is empty or too long for the name buffer; the name then holds what
// the reader delivered.
bool readEntryInfo(unzFile zip, EntryInfo& entry) {
    unz_file_info64 info;
    char buffer[kNameBufferSize] = {};
    int result = unzGetCurrentFileInfo64(zip, &info, buffer, sizeof buffer, nullptr, 0, nullptr, 0);
    if (result != UNZ_OK) {
        entry.name.clear();
        return false;
    }
    entry.name.assign(buffer, std::min<uLong>(info.size_filename, sizeof buffer));
    if (info.size_filename == 0 || info.size_filename >= sizeof buffer) return false;
    entry.isDirectory = entry.name.back() == '/';
    entry.isSymbolicLink = (info.version >> 8) == kMadeOnUnix &&
                           ((info.external_fa >> 16) & kUnixFileTypeMask) == kUnixSymbolicLink;
    return true;
}

// Whether a path component, with "\\" read as "/", is "..". A name with a
// zero byte counts too: the system would end the name there.
bool hasParentComponent(const std::string& name) {
    if (name.find('\0') != std::string::npos) return true;
    size_t start = 0;
    for (;;) {
        size_t end = name.find_first_of("/\\", start);
        std::string component = name.substr(start, end == std::string::npos ? end : end - start);
        if (component == "..") return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// The components of a name taken below the destination: "\\" read as "/",
// empty and "." components dropped.
std::vector<std::string> componentsOf(const std::string& name) {
    std::vector<std::string> components;
    const std::string path = sanitizeFilePath(name, true);
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(start, end - start);
        if (!component.empty() && component != ".") components.push_back(component);
        start = end + 1;
    }
    return components;
}

// The destination and the folders below it that the last entry used, kept
// open so that the entries of one folder do not open it again. Every folder
// is opened from its parent's descriptor without following links.
class FolderChain {
public:
    explicit FolderChain(host::DirectoryHandle root) : mRoot(std::move(root)) {}

    bool isOpen() const { return mRoot.isOpen(); }

    // The folder that the first count components name, created where
    // missing (a link on the way is replaced by a real folder); null when one
    // cannot be made a folder. Valid until the next call.
    const host::DirectoryHandle* open(const std::vector<std::string>& components, size_t count) {
        size_t kept = 0;
        while (kept < mNames.size() && kept < count && mNames[kept] == components[kept]) ++kept;
        mNames.resize(kept);
        mFolders.resize(kept);
        for (size_t i = kept; i < count; ++i) {
            const host::DirectoryHandle& parent = i == 0 ? mRoot : mFolders.back();
            host::DirectoryHandle folder = parent.openOrCreateDirectory(components[i]);
            if (!folder.isOpen()) return nullptr;
            mNames.push_back(components[i]);
            mFolders.push_back(std::move(folder));
        }
        return count == 0 ? &mRoot : &mFolders.back();
    }

private:
    host::DirectoryHandle mRoot;
    std::vector<std::string> mNames;
    std::vector<host::DirectoryHandle> mFolders;
};

// Copies the open entry into a new file that replaces the one at the
// target only when every byte arrived and the checksum matched. False,
// after one log line, on failure; what was at the target then stays.
bool copyEntry(OpenEntry& entry, host::DirectoryHandle::PendingFile& target,
               const std::string& targetPath, std::vector<char>& buffer, LogFile& log) {
    for (;;) {
        int count = entry.read(buffer);
        if (count < 0) {
            log << "Unpack error: " << count << std::endl;
            return false;
        }
        if (count == 0) break;
        if (!target.write(buffer.data(), static_cast<size_t>(count))) {
            log << "Could not write destination file: " << targetPath << std::endl;
            return false;
        }
    }
    // A checksum mismatch means what was written is not the archive's data.
    int closed = entry.close();
    if (closed != UNZ_OK) {
        log << "Unpack error: " << closed << std::endl;
        return false;
    }
    if (!target.commit()) {
        log << "Could not write destination file: " << targetPath << std::endl;
        return false;
    }
    return true;
}

// Extracts the current entry below the destination. False, after its log
// line, when the extraction must stop.
bool extractEntry(unzFile zip, const File& destination, FolderChain& folders,
                  std::vector<char>& buffer, LogFile& log) {
    EntryInfo info;
    if (!readEntryInfo(zip, info)) {
        log << "Could not read file info: " << info.name << std::endl;
        return false;
    }
    if (hasParentComponent(info.name)) return true;
    if (info.isSymbolicLink) {
        log << "Skipped link entry: " << info.name << std::endl;
        return true;
    }
    // Absolute names are taken relative to the destination.
    const std::string targetPath = File(destination, sanitizeFilePath(info.name, true)).getPath();
    const std::vector<std::string> components = componentsOf(info.name);

    if (info.isDirectory) {
        if (folders.open(components, components.size()) == nullptr) {
            log << "Could not create folder: " << targetPath << std::endl;
            return false;
        }
        return true;
    }
    OpenEntry entry(zip);
    if (!entry.isOpen()) {
        log << "Could not open file: " << targetPath << std::endl;
        return false;
    }
    const host::DirectoryHandle* folder =
        components.empty() ? nullptr : folders.open(components, components.size() - 1);
    if (folder == nullptr) {
        log << "Could not open destination file: " << targetPath << std::endl;
        return false;
    }
    host::DirectoryHandle::PendingFile target(*folder, components.back());
    if (!target.isOpen()) {
        log << "Could not open destination file: " << targetPath << std::endl;
        return false;
    }
    return copyEntry(entry, target, targetPath, buffer, log);
}

// Reads the current entry's data through. False, after a log line, when it
// cannot be read or its checksum does not match.
bool verifyEntry(unzFile zip, std::vector<char>& buffer, LogFile& log) {
    EntryInfo info;
    if (!readEntryInfo(zip, info)) {
        log << "Could not read file info: " << info.name << std::endl;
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
        log << "Damaged archive entry: " << info.name << " (" << result << ")" << std::endl;
        return false;
    }
    return true;
}

}  // namespace

bool ZipUnpacker::unpackFile(const File& archive, const File& destination, Platform*,
                             LogFile& log) {
    log << "Unpack " << archive.getPath() << std::endl;
    destination.mkDirs();
    FolderChain folders{host::DirectoryHandle(destination.getNativePath())};

    ZipReader zip(archive.getNativePath());
    if (!zip.isOpen() && !isEmptyArchive(archive.getNativePath())) {
        log << archive.getPath() << " not found" << std::endl;
        return false;
    }
    if (!folders.isOpen()) {
        log << "Could not create folder: " << destination.getPath() << std::endl;
        return false;
    }
    if (!zip.isOpen()) {
        log << "Unpack successful" << std::endl;
        return true;
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) {
        log << "Could not read file global info" << std::endl;
        return false;
    }

    std::vector<char> buffer(kCopyBufferSize);
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        if (!extractEntry(zip.get(), destination, folders, buffer, log)) return false;
        if (i + 1 < global.number_entry && unzGoToNextFile(zip.get()) != UNZ_OK) {
            log << "Could not move to the next entry of " << archive.getPath() << std::endl;
            return false;
        }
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
