#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host {

class SafeFile;

// A regular file written from its end, opened under the safe-file rule
// (SafeFile): create() removes whatever is there first (a link itself, never
// what it points to; a FIFO, device or socket unopened) and creates the file
// exclusively; append() opens only a regular file with one name that is
// already there, never blocking on a FIFO. Each operation
// reports failure by its result, with the reason in error(); nothing
// throws. Writes are gathered in a buffer of 256 KiB and written when it is
// full, at flush(), sync(), truncate(), size() and close(): a write error
// may thus show at a later call than the bytes it concerns, never later
// than the next 256 KiB. The descriptor is closed by close() or the destructor
// (which drops what it could not write). One thread at a time.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // An empty new file (mode 0644 less the umask) in place of anything at
    // the path; a folder there is not removed (false).
    bool create(const std::string& path);
    // As create(), except that a device at the path (not a link to one) is
    // opened and written as it is (only root makes devices: /dev/full, say).
    bool overwrite(const std::string& path);
    // The regular file at the path, written after its last byte.
    bool append(const std::string& path);
    // Takes the bytes; false when they, or buffered ones before them,
    // could not be written (nothing retried but interrupted calls).
    bool write(const char* bytes, size_t length);
    // Writes what is buffered.
    bool flush();
    // Empties the file; the next write goes to its start.
    bool truncate();
    // Flushes the written bytes to the disk.
    bool sync();
    bool close();

    bool isOpen() const { return mFd >= 0; }
    // The file's size (what is written, buffered bytes included), 0 when
    // closed.
    unsigned long long size();
    // Free space for this writer on the file's disk.
    std::optional<unsigned long long> freeBytes() const;
    // The last failure in words, with the system's reason.
    const std::string& error() const { return mError; }
    // Whether the last failure was the disk (or the size limit) being full.
    bool diskFull() const { return mDiskFull; }

private:
    bool fail(const std::string& what, int code);
    bool adopt(SafeFile file);
    bool writeThrough(const char* bytes, size_t length);

    static constexpr size_t kBufferBytes = 256 * 1024;

    int mFd = -1;
    std::vector<char> mBuffer;
    std::string mError;
    bool mDiskFull = false;
};

}  // namespace host
