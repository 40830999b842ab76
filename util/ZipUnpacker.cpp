#include "util/ZipUnpacker.h"

#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/DirectoryHandle.h"
#include "util/DiskBudget.h"
#include "util/File.h"
#include "util/LogFile.h"
#include "util/StringUtilities.h"
#include "host/SafeFile.h"
#include "util/ZipDirectEntry.h"
#include "util/ZipDirectory.h"
#include "util/ZipEntryData.h"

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
constexpr uLong kUnixRegularFile = 0100000;

// Whether the file is a zip archive without entries: nothing but the end
// record (and its comment). The zip reader refuses these, since it takes an
// end record at offset 0 for a missing one.
// A regular file of its own: a link is not followed, a FIFO or device never
// opened (the zip reader would wait on one).
bool isPlainFile(const std::string& path) {
    return host::SafeFile::open(path, host::SafeFile::Mode::Read).isOpen();
}

bool isEmptyArchive(const std::string& path) {
    constexpr size_t kEndRecordSize = 22;
    if (!isPlainFile(path)) return false;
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
    explicit ZipReader(const std::string& path) : mZip(isPlainFile(path) ? unzOpen64(path.c_str()) : nullptr) {}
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


// The archive's current entry as the zip reader opens it.
class OpenEntry : public ZipEntryData {
public:
    OpenEntry(unzFile zip, uint64_t declaredSize)
        : mZip(zip), mOpen(unzOpenCurrentFile(zip) == UNZ_OK), mDeclaredSize(declaredSize) {}
    ~OpenEntry() override { close(); }
    OpenEntry(const OpenEntry&) = delete;
    OpenEntry& operator=(const OpenEntry&) = delete;

    bool isOpen() const override { return mOpen; }
    int read(std::vector<char>& buffer) override {
        int count = unzReadCurrentFile(mZip, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (count > 0) mRead += static_cast<uint64_t>(count);
        return count;
    }
    // The reader stops at the size it was given, which is the directory's
    // (the caller makes sure), and checks the checksum only once it got there.
    int close() override {
        if (!mOpen) return UNZ_OK;
        mOpen = false;
        const bool complete = unzeof(mZip) == 1 && mRead == mDeclaredSize;
        int result = unzCloseCurrentFile(mZip);
        if (result == UNZ_OK && !complete) result = UNZ_BADZIPFILE;
        return result;
    }

private:
    unzFile mZip;
    bool mOpen;
    uint64_t mDeclaredSize;
    uint64_t mRead = 0;
};

// The reader for the current entry: the zip reader's, unless the entry's
// sizes are ones it cannot see.
std::unique_ptr<ZipEntryData> openEntryData(unzFile zip, const std::string& archive,
                                         const ZipDirectory::Entry& entry) {
    if (entry.usesZip64Fields) return std::make_unique<ZipDirectEntry>(archive, entry);
    return std::make_unique<OpenEntry>(zip, entry.uncompressedSize);
}

// What the archive records of one entry.
struct EntryInfo {
    std::string name;
    bool isDirectory = false;
    bool isSymbolicLink = false;
    // The permission bits the archive lists for a regular file; 0 when it
    // lists none (not made on unix).
    unsigned mode = 0;
};

// An entry's kind from its name, its "made by" version and its external
// attributes.
EntryInfo classify(const std::string& name, uLong madeBy, uLong externalAttributes) {
    EntryInfo entry;
    entry.name = name;
    entry.isDirectory = !name.empty() && name.back() == '/';
    const uLong unixMode = externalAttributes >> 16;
    const bool onUnix = (madeBy >> 8) == kMadeOnUnix;
    entry.isSymbolicLink = onUnix && (unixMode & kUnixFileTypeMask) == kUnixSymbolicLink;
    const uLong type = unixMode & kUnixFileTypeMask;
    if (onUnix && (type == kUnixRegularFile || type == 0)) entry.mode = static_cast<unsigned>(unixMode & 07777);
    return entry;
}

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
    entry = classify(entry.name, info.version, info.external_fa);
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

// What one unpack run shares between its entries.
struct Run {
    unzFile zip;
    std::string archivePath;  // native, for the entries read directly
    const ZipDirectory& directory;
    DiskBudget& budget;
    std::vector<char>& buffer;
    LogFile& log;
};

// Copies the entry's data into a new file that replaces the one at the
// target only when every byte arrived and the checksum matched. False,
// after one log line, on failure; what was at the target then stays.
bool copyEntry(Run& run, ZipEntryData& entry, host::DirectoryHandle::PendingFile& target,
               const std::string& targetPath) {
    for (;;) {
        int count = entry.read(run.buffer);
        if (count < 0) {
            run.log << "Unpack error: " << count << std::endl;
            return false;
        }
        if (count == 0) break;
        if (!target.write(run.buffer.data(), static_cast<size_t>(count))) {
            run.log << "Could not write destination file: " << StringUtilities::printable(targetPath) << std::endl;
            return false;
        }
        if (!run.budget.spend(static_cast<uint64_t>(count))) {
            run.log << "Not enough free disk space to unpack " << run.archivePath << std::endl;
            return false;
        }
    }
    // A checksum mismatch means what was written is not the archive's data.
    int closed = entry.close();
    if (closed != UNZ_OK) {
        run.log << "Unpack error: " << closed << std::endl;
        return false;
    }
    if (!target.commit()) {
        run.log << "Could not write destination file: " << StringUtilities::printable(targetPath) << std::endl;
        return false;
    }
    return true;
}

// The current entry's information, checked against the directory's entry
// at the same place. False, after its log line, when it cannot be read or
// the two disagree.
bool readCheckedEntryInfo(Run& run, const ZipDirectory::Entry& expected, EntryInfo& info) {
    if (!readEntryInfo(run.zip, info)) {
        run.log << "Could not read file info: " << StringUtilities::printable(info.name) << std::endl;
        return false;
    }
    if (info.name != expected.name) {
        run.log << "Damaged archive: " << run.archivePath << " (the directory names "
                << StringUtilities::printable(expected.name) << " where the reader finds "
                << StringUtilities::printable(info.name) << ")" << std::endl;
        return false;
    }
    return true;
}

// Extracts the current entry below the destination. False, after its log
// line, when the extraction must stop.
bool extractEntry(Run& run, const ZipDirectory::Entry& expected, const File& destination,
                  FolderChain& folders) {
    EntryInfo info;
    if (!readCheckedEntryInfo(run, expected, info)) return false;
    if (hasParentComponent(info.name)) return true;
    if (info.isSymbolicLink) {
        run.log << "Skipped link entry: " << StringUtilities::printable(info.name) << std::endl;
        return true;
    }
    // Absolute names are taken relative to the destination.
    const std::string targetPath = File(destination, sanitizeFilePath(info.name, true)).getPath();
    const std::vector<std::string> components = componentsOf(info.name);

    if (info.isDirectory) {
        if (folders.open(components, components.size()) == nullptr) {
            run.log << "Could not create folder: " << StringUtilities::printable(targetPath) << std::endl;
            return false;
        }
        return true;
    }
    std::unique_ptr<ZipEntryData> entry = openEntryData(run.zip, run.archivePath, expected);
    if (!entry->isOpen()) {
        run.log << "Could not open file: " << StringUtilities::printable(targetPath) << std::endl;
        return false;
    }
    const host::DirectoryHandle* folder =
        components.empty() ? nullptr : folders.open(components, components.size() - 1);
    if (folder == nullptr) {
        run.log << "Could not open destination file: " << StringUtilities::printable(targetPath) << std::endl;
        return false;
    }
    host::DirectoryHandle::PendingFile target(*folder, components.back());
    if (!target.isOpen()) {
        run.log << "Could not open destination file: " << StringUtilities::printable(targetPath) << std::endl;
        return false;
    }
    if (info.mode != 0) target.setMode(ZipUnpacker::keptMode(info.mode));
    return copyEntry(run, *entry, target, targetPath);
}

// Reads the current entry's data through. False, after a log line, when it
// cannot be read or its checksum does not match.
bool verifyEntry(Run& run, const ZipDirectory::Entry& expected) {
    EntryInfo info;
    if (!readCheckedEntryInfo(run, expected, info)) return false;
    std::unique_ptr<ZipEntryData> entry = openEntryData(run.zip, run.archivePath, expected);
    int result = entry->isOpen() ? UNZ_OK : UNZ_BADZIPFILE;
    while (result == UNZ_OK) {
        int count = entry->read(run.buffer);
        if (count == 0) break;
        if (count < 0) result = count;
    }
    if (result == UNZ_OK) result = entry->close();
    if (result != UNZ_OK) {
        run.log << "Damaged archive entry: " << StringUtilities::printable(info.name) << " (" << result << ")" << std::endl;
        return false;
    }
    return true;
}

// Reads the archive's own directory and checks that the zip reader sees the
// same number of entries. False, after a log line, when the archive is
// damaged.
bool readDirectory(unzFile zip, const File& archive, ZipDirectory& directory, LogFile& log) {
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
        log << "Could not read file global info" << std::endl;
        return false;
    }
    if (!directory.read(archive.getNativePath())) {
        log << "Damaged archive: " << archive.getPath() << " ("
            << StringUtilities::printable(directory.error()) << ")"
            << std::endl;
        return false;
    }
    if (global.number_entry != directory.entries().size()) {
        log << "Damaged archive: " << archive.getPath() << " (the reader counts "
            << global.number_entry << " entries, the directory holds "
            << directory.entries().size() << ")" << std::endl;
        return false;
    }
    return true;
}

// What the entries that would be written declare, in all.
uint64_t declaredSize(const ZipDirectory& directory) {
    uint64_t total = 0;
    for (const ZipDirectory::Entry& entry : directory.entries()) {
        const EntryInfo info = classify(entry.name, entry.versionMadeBy, entry.externalAttributes);
        if (info.isDirectory || info.isSymbolicLink || hasParentComponent(info.name)) continue;
        total = DiskBudget::total(total, entry.uncompressedSize);
    }
    return total;
}

// Runs step over every entry in archive order, moving the reader along.
template <typename Step>
bool forEachEntry(Run& run, const File& archive, Step step) {
    const std::vector<ZipDirectory::Entry>& entries = run.directory.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!step(entries[i])) return false;
        if (i + 1 < entries.size() && unzGoToNextFile(run.zip) != UNZ_OK) {
            run.log << "Could not move to the next entry of " << archive.getPath() << std::endl;
            return false;
        }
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
    ZipDirectory directory;
    if (!readDirectory(zip.get(), archive, directory, log)) return false;
    // Nothing is written unless everything fits.
    DiskBudget budget(destination.getNativePath());
    const uint64_t needed = declaredSize(directory);
    if (!budget.fits(needed)) {
        log << "Not enough free disk space to unpack " << archive.getPath() << ": " << needed
            << " bytes needed" << std::endl;
        return false;
    }

    std::vector<char> buffer(kCopyBufferSize);
    Run run{zip.get(), archive.getNativePath(), directory, budget, buffer, log};
    if (!forEachEntry(run, archive, [&](const ZipDirectory::Entry& entry) {
            return extractEntry(run, entry, destination, folders);
        }))
        return false;
    zip.close();
    log << "Unpack successful" << std::endl;
    return true;
}

unsigned ZipUnpacker::keptMode(unsigned listed) {
    return (listed & 0755) | 0400;
}

bool ZipUnpacker::verifyArchive(const File& archive, LogFile& log) {
    ZipReader zip(archive.getNativePath());
    if (!zip.isOpen()) {
        if (isEmptyArchive(archive.getNativePath())) return true;
        log << "Could not open archive: " << archive.getPath() << std::endl;
        return false;
    }
    ZipDirectory directory;
    if (!readDirectory(zip.get(), archive, directory, log)) return false;
    std::vector<char> buffer(kCopyBufferSize);
    // Nothing is written: the budget is never spent.
    DiskBudget budget(archive.getNativePath());
    Run run{zip.get(), archive.getNativePath(), directory, budget, buffer, log};
    return forEachEntry(run, archive,
                        [&](const ZipDirectory::Entry& entry) { return verifyEntry(run, entry); });
}
