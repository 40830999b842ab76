/*
 * Opens files through descriptors and decides what they are from the descriptor, not from the
 * path, so the entry cannot be swapped between check and use. open, openNamed, create and replace
 * each obtain a descriptor with their own flags and pass it, directly or through fromDescriptor,
 * to adopt, which applies the type and link checks and closes what it refuses. Failures become a
 * closed object carrying a status and a text. errno is picked up right after the failing call,
 * before another call can overwrite it.
 */
#include "host/SafeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

// Something else may put an entry back between the removal and the
// creation; this many rounds, then the name is given up.
constexpr int kReplaceAttempts = 3;
// What readAll asks of the system at a time.
constexpr size_t kReadPiece = 64 * 1024;

// Truncate does not ask for O_TRUNC: the file would then be emptied by the open itself, before
// adopt has checked it. fromDescriptor empties it afterwards.
int flagsFor(SafeFile::Mode mode) {
    switch (mode) {
    case SafeFile::Mode::Read: return O_RDONLY;
    case SafeFile::Mode::ReadWrite: return O_RDWR;
    case SafeFile::Mode::Truncate: return O_WRONLY;
    case SafeFile::Mode::Append: return O_WRONLY | O_APPEND;
    }
    return O_RDONLY;
}

// What an open that failed says about the entry at the path.
SafeFile::Status statusOfOpenError(int code) {
    switch (code) {
    case ENOENT:
    case ENOTDIR: return SafeFile::Status::Missing;
    case ELOOP: return SafeFile::Status::Link;  // O_NOFOLLOW met a link
    case EISDIR:
    case ENXIO:    // a FIFO without a reader, a device without its driver
    case ENODEV:
    case EWOULDBLOCK:
    case EOPNOTSUPP: return SafeFile::Status::NotRegular;  // a socket
    default: return SafeFile::Status::Failed;
    }
}

// A new regular file; -1 with errno set, EEXIST when anything is at the path.
int createExclusively(const std::string& path, unsigned permissions) {
    // O_EXCL with O_CREAT makes the check for a free name and the creation one step, and a link at
    // the path counts as taken, even a dangling one.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                  static_cast<mode_t>(permissions));
}

}  // namespace

SafeFile::SafeFile(int fd, Status status, std::string error)
    : mFd(fd), mStatus(status), mError(std::move(error)) {}

SafeFile::~SafeFile() { close(); }

SafeFile::SafeFile(SafeFile&& other) noexcept
    : mFd(other.mFd), mStatus(other.mStatus), mError(std::move(other.mError)) {
    // The source gives up the descriptor, or both destructors would close the same number.
    other.mFd = -1;
    other.mStatus = Status::Missing;
}

SafeFile& SafeFile::operator=(SafeFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed first, as it would otherwise leak; the
        // self-assignment test above keeps this from closing the one to be moved.
        close();
        mFd = other.mFd;
        mStatus = other.mStatus;
        mError = std::move(other.mError);
        other.mFd = -1;
        other.mStatus = Status::Missing;
    }
    return *this;
}

// Builds the text as path, what, then the system's reason. Code 0 means the words say enough, as
// in "a.txt is missing".
SafeFile SafeFile::failed(Status status, const std::string& path, const std::string& what,
                          int code) {
    std::string error = path + " " + what;
    if (code != 0) error += std::string(": ") + std::strerror(code);
    return SafeFile(-1, status, error);
}

// Takes ownership of fd in every case: it ends up in the returned object or is closed here. The
// caller must not close it after a failure.
SafeFile SafeFile::adopt(int fd, const std::string& path, bool forWriting) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int code = errno;
        ::close(fd);
        return failed(Status::Failed, path, "cannot be examined", code);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return failed(Status::NotRegular, path, "is not a regular file", 0);
    }
    // A link count of 2 means another name reaches the same bytes, so a write here would change
    // that file as well. Reading is harmless and allowed.
    if (forWriting && info.st_nlink > 1) {
        ::close(fd);
        return failed(Status::Link, path, "has a second name (a hard link)", 0);
    }
    // Opened without blocking to pass a FIFO by; a regular file reads and
    // writes as usual from here on.
    int flags = ::fcntl(fd, F_GETFL);
    // Only O_NONBLOCK is cleared; the other flags, O_APPEND among them, are written back as they
    // were.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int code = errno;
        ::close(fd);
        return failed(Status::Failed, path, "cannot be opened", code);
    }
    return SafeFile(fd, Status::Ok, std::string());
}

SafeFile SafeFile::open(const std::string& path, Mode mode) {
    const int flags = flagsFor(mode);
    // O_NOFOLLOW makes a link at the last component fail with ELOOP. O_NONBLOCK keeps the open of
    // a FIFO from waiting for its other end, and O_NOCTTY keeps a terminal from becoming the
    // controlling one.
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failedOpen(path, errno);
    return fromDescriptor(fd, path, mode);
}

SafeFile SafeFile::failedOpen(const std::string& name, int code) {
    Status status = statusOfOpenError(code);
    const char* what = status == Status::Link         ? "is a symbolic link"
                       : status == Status::NotRegular ? "is not a regular file"
                       : status == Status::Missing    ? "is missing"
                                                      : "cannot be opened";
    // The system's reason is added only for Status::Failed, where the words alone do not tell the
    // cause.
    return failed(status, name, what, status == Status::Failed ? code : 0);
}

SafeFile SafeFile::openNamed(const std::string& path) {
    // The same flags as open uses for reading, less O_NOFOLLOW; adopt still refuses whatever the
    // links lead to unless it is a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return adopt(fd, path, false);
    return failedOpen(path, errno);
}

SafeFile SafeFile::create(const std::string& path, unsigned permissions) {
    int fd = createExclusively(path, permissions);
    if (fd < 0) return failed(Status::Failed, path, "cannot be created", errno);
    return adopt(fd, path, true);
}

SafeFile SafeFile::replace(const std::string& path, unsigned permissions) {
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
        // unlink(2) removes a link itself, and any non-directory unopened.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            if (errno == EISDIR) return failed(Status::NotRegular, path, "is a directory", 0);
            return failed(Status::Failed, path, "cannot be removed", errno);
        }
        int fd = createExclusively(path, permissions);
        if (fd >= 0) return adopt(fd, path, true);
        // EEXIST means that an entry appeared after the unlink, which is worth another round.
        // Other errors would not go away by trying again.
        if (errno != EEXIST) return failed(Status::Failed, path, "cannot be created", errno);
    }
    return failed(Status::Failed, path, "keeps being put back", EEXIST);
}

SafeFile SafeFile::fromDescriptor(int fd, const std::string& name, Mode mode) {
    if (fd < 0) return failed(Status::Failed, name, "cannot be opened", EBADF);
    // The mask leaves only the access mode: Append gives O_WRONLY | O_APPEND, which reduces to
    // O_WRONLY and so counts as writing.
    SafeFile file = adopt(fd, name, (flagsFor(mode) & O_ACCMODE) != O_RDONLY);
    if (file.isOpen() && mode == Mode::Truncate && !file.truncate()) {
        int code = errno;
        // The local file closes the descriptor on return; code was saved before that.
        return failed(Status::Failed, name, "cannot be emptied", code);
    }
    return file;
}

int SafeFile::release() {
    int fd = mFd;
    mFd = -1;
    mStatus = Status::Missing;
    return fd;
}

unsigned long long SafeFile::size() const {
    struct stat info {};
    if (mFd < 0 || ::fstat(mFd, &info) != 0 || info.st_size < 0) return 0;
    return static_cast<unsigned long long>(info.st_size);
}

long long SafeFile::read(char* bytes, size_t length) {
    if (mFd < 0) return -1;
    while (true) {
        ssize_t n = ::read(mFd, bytes, length);
        if (n >= 0) return static_cast<long long>(n);
        // A signal that interrupts the call before any byte arrives is no failure, so the read is
        // repeated.
        if (errno != EINTR) return -1;
    }
}

SafeFile::Status SafeFile::readAll(size_t maxBytes, std::string& bytes) {
    bytes.clear();
    if (mFd < 0) return mStatus == Status::Ok ? Status::Failed : mStatus;
    // Refuses early by the reported size, without reading. The loop below still counts, since a
    // file may grow or, like those in /proc, report size 0.
    if (size() > maxBytes) {
        mError = "the file holds more than " + std::to_string(maxBytes) + " bytes";
        return Status::TooLarge;
    }
    bytes.reserve(static_cast<size_t>(size()));
    char piece[kReadPiece];
    while (true) {
        // One byte past the bound tells a file that grew from one that ends there.
        size_t left = maxBytes - bytes.size();
        // With maxBytes 16 the first request is for 17 bytes. A 16-byte file returns 16, the next
        // request is for 1 and returns 0: Ok. A seventeenth byte would mean TooLarge. The
        // subtraction above cannot wrap, because the loop goes on only while bytes is within the
        // bound.
        long long n = read(piece, left < sizeof piece ? left + 1 : sizeof piece);
        if (n < 0) {
            mError = std::string("the file cannot be read: ") + std::strerror(errno);
            bytes.clear();
            return Status::Failed;
        }
        if (n == 0) return Status::Ok;
        bytes.append(piece, static_cast<size_t>(n));
        if (bytes.size() > maxBytes) {
            mError = "the file grew past " + std::to_string(maxBytes) + " bytes";
            bytes.clear();
            bytes.shrink_to_fit();
            return Status::TooLarge;
        }
    }
}

bool SafeFile::write(const char* bytes, size_t length) {
    if (mFd < 0) return false;
    size_t written = 0;
    while (written < length) {
        ssize_t n = ::write(mFd, bytes + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // The system may accept fewer bytes than asked, so the loop goes on from where it stopped.
        // On failure the earlier part stays in the file.
        written += static_cast<size_t>(n);
    }
    return true;
}

bool SafeFile::truncate() {
    // ftruncate leaves the offset where it was; without the seek, a later write there would leave
    // a gap of zeros before it.
    return mFd >= 0 && ::ftruncate(mFd, 0) == 0 && ::lseek(mFd, 0, SEEK_SET) == 0;
}

bool SafeFile::setMode(unsigned mode) {
    return mFd >= 0 && ::fchmod(mFd, static_cast<mode_t>(mode)) == 0;
}

bool SafeFile::sync() {
    return mFd >= 0 && ::fsync(mFd) == 0;
}

bool SafeFile::close() {
    if (mFd < 0) return true;
    int fd = mFd;
    // Cleared before the close, so that a close which fails is not repeated on a number the system
    // may have given to another file. A second close() returns true.
    mFd = -1;
    mStatus = Status::Missing;
    return ::close(fd) == 0;
}

SafeFile::Status readSafeFile(const std::string& path, size_t maxBytes, std::string& bytes,
                              std::string* error) {
    bytes.clear();
    SafeFile file = SafeFile::open(path, SafeFile::Mode::Read);
    SafeFile::Status status = file.isOpen() ? file.readAll(maxBytes, bytes) : file.status();
    if (status != SafeFile::Status::Ok && error != nullptr)
        *error = file.isOpen() ? path + ": " + file.error() : file.error();
    return status;
}

const char* describe(SafeFile::Status status) {
    switch (status) {
    case SafeFile::Status::Ok: return "read";
    case SafeFile::Status::Missing: return "missing";
    case SafeFile::Status::Link: return "a symbolic link";
    case SafeFile::Status::NotRegular: return "not a regular file";
    case SafeFile::Status::TooLarge: return "too large";
    case SafeFile::Status::Failed: return "unreadable";
    }
    return "unreadable";
}

}  // namespace host
