#pragma once

#include <cstddef>
#include <string>

namespace host {

// The one way the system opens a file in its own folders. A symbolic link at
// the path is never followed; only a regular file is ever read or written: a
// FIFO, device, socket or directory is refused at once, without blocking on
// it; a file that is to be written must have no second name (a hard link
// could be a file outside). Whole-file reads are bounded by what the caller
// says the file can sanely hold. Links further up the path are the caller's:
// it names its own folders. Failures are reported by the status, with the
// reason in error(); nothing throws. Owns its descriptor; one thread at a
// time.
class SafeFile {
public:
    // Ok: open, or (readAll, readSafeFile) read whole.
    enum class Status { Ok, Missing, Link, NotRegular, TooLarge, Failed };
    // Truncate empties the file once it is known to be a regular one;
    // Append writes after its end.
    enum class Mode { Read, ReadWrite, Truncate, Append };

    // Not open (Status::Missing).
    SafeFile() = default;
    ~SafeFile();
    SafeFile(SafeFile&& other) noexcept;
    SafeFile& operator=(SafeFile&& other) noexcept;
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    // The regular file already at path.
    static SafeFile open(const std::string& path, Mode mode);
    // For reading a file the player names himself, outside our folders (in
    // an environment variable): as open(path, Mode::Read), except that links
    // are followed to it, as he chose.
    static SafeFile openNamed(const std::string& path);
    // A new, empty regular file (read and write) where nothing is at path;
    // Status::Failed when anything is there, a link included.
    static SafeFile create(const std::string& path, unsigned permissions = 0644);
    // A new, empty regular file in place of anything at path except a
    // directory: a link is removed itself, never what it points to, and a
    // FIFO, device or socket is removed unopened. Status::NotRegular for a
    // directory, which stays.
    static SafeFile replace(const std::string& path, unsigned permissions = 0644);
    // Takes over a descriptor that another host unit opened with O_NOFOLLOW
    // and O_NONBLOCK (host::DirectoryHandle::openFile) and applies the same
    // checks; name is for the error text.
    static SafeFile fromDescriptor(int fd, const std::string& name, Mode mode);
    // Not open, with the status that an open failing with errno code means
    // (ELOOP: Status::Link, ENXIO: Status::NotRegular, ...).
    static SafeFile failedOpen(const std::string& name, int code);

    Status status() const { return mStatus; }
    bool isOpen() const { return mFd >= 0; }
    // The failure in words, with the path and the system's reason.
    const std::string& error() const { return mError; }
    // The descriptor, still owned by this object.
    int descriptor() const { return mFd; }
    // Hands the descriptor to the caller, who closes it; this is closed.
    int release();

    // The file's size now; 0 when closed or unknown.
    unsigned long long size() const;
    // Up to length bytes from the current offset: the count (0 at the end),
    // or -1 on failure.
    long long read(char* bytes, size_t length);
    // Everything from the current offset when it is at most maxBytes (Ok);
    // TooLarge, with bytes empty, when the file holds more or grows past it
    // while read. Reads no more than maxBytes + 1 bytes.
    Status readAll(size_t maxBytes, std::string& bytes);
    // All length bytes, or false (a full disk, a size limit).
    bool write(const char* bytes, size_t length);
    bool truncate();
    // The permission bits, through the descriptor (fchmod): what is changed
    // is the file that was opened, never what a link points to.
    bool setMode(unsigned mode);
    // Flushes the written bytes to the disk.
    bool sync();
    // False when the close reports an error (a failed write-back).
    bool close();

private:
    SafeFile(int fd, Status status, std::string error);
    static SafeFile failed(Status status, const std::string& path, const std::string& what,
                           int code);
    static SafeFile adopt(int fd, const std::string& path, bool forWriting);

    int mFd = -1;
    Status mStatus = Status::Missing;
    std::string mError;
};

// The whole regular file at path, at most maxBytes, under the rules above.
// Ok with bytes set, or the reason with bytes empty and, when given, error
// said in words.
SafeFile::Status readSafeFile(const std::string& path, size_t maxBytes, std::string& bytes,
                              std::string* error = nullptr);

// "missing", "a symbolic link", "not a regular file", "too large", "unreadable".
const char* describe(SafeFile::Status status);

}  // namespace host
