/*
 * Works on the entries of a directory through an open descriptor, so renaming the directory does
 * not change which folder is acted on. Names are checked before a system call uses them, and links
 * below the handle are not followed when opening. openBeneath and openFile ask openat2 for that in
 * one call and walk the path piece by piece where the kernel lacks it. PendingFile writes under a
 * temporary name in the same directory and takes the final name only in commit. It borrows the
 * handle's descriptor, so the handle must outlive it.
 */
#include "host/DirectoryHandle.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/openat2.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/FaultInjection.h"
#include "host/FileManager.h"

namespace host {

namespace {

// Temporary names tried before giving up; each is taken only when free.
constexpr int kTemporaryNameAttempts = 64;
// Replacing a link by a directory races with whoever made the link; this
// many rounds, then the name is given up.
constexpr int kDirectoryAttempts = 3;

// One path component that names an entry inside a directory.
bool isSingleComponent(const std::string& name) {
    // The length 2 keeps the NUL in the search set. Names are passed on as C strings, so one with
    // a NUL inside would reach the kernel cut short at that point.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// The pieces of a relative path, without empty and "." pieces; false for an
// absolute path, one with "..", or one that names no piece.
bool splitRelative(const std::string& path, std::vector<std::string>& pieces) {
    if (path.empty() || path.front() == '/') return false;
    size_t start = 0;
    // start may equal the size, where substr gives an empty piece that is skipped: "a//./b/"
    // yields a and b. The last round sets slash to the size, so start passes it.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string piece = path.substr(start, slash - start);
        if (!piece.empty() && piece != ".") {
            if (!isSingleComponent(piece)) return false;
            pieces.push_back(piece);
        }
        start = slash + 1;
    }
    return !pieces.empty();
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

// O_NOFOLLOW is left out, so a link at the path itself is followed; a failed open leaves -1, which
// the destructor skips.
DirectoryHandle::DirectoryHandle(const std::string& path)
    : mFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

DirectoryHandle::~DirectoryHandle() {
    if (mFd >= 0) ::close(mFd);
}

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept : mFd(other.mFd) {
    other.mFd = -1;
}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
    if (this != &other) {
        // Without the self check above, a self-move would close the descriptor and then lose it.
        if (mFd >= 0) ::close(mFd);
        mFd = other.mFd;
        other.mFd = -1;
    }
    return *this;
}

DirectoryHandle DirectoryHandle::openBeneath(const std::string& relativePath, bool* linkFound) const {
    if (linkFound != nullptr) *linkFound = false;
    std::vector<std::string> pieces;
    // RESOLVE_BENEATH alone would accept a ".." that stays inside, such as a/../b; splitRelative
    // refuses it first, so both ways of opening below agree on it.
    if (!isOpen() || !splitRelative(relativePath, pieces)) return DirectoryHandle();
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, mFd, relativePath.c_str(), &how, sizeof how);
    if (fd >= 0) return DirectoryHandle(static_cast<int>(fd));
    if (errno != ENOSYS) {
        if (linkFound != nullptr) *linkFound = errno == ELOOP;
        return DirectoryHandle();
    }
    // An older kernel: one component at a time.
    DirectoryHandle current;
    int at = mFd;
    for (const std::string& piece : pieces) {
        int next = ::openat(at, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            struct stat info {};
            if (linkFound != nullptr && ::fstatat(at, piece.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                *linkFound = S_ISLNK(info.st_mode);
            return DirectoryHandle();
        }
        // The move closes the previous folder, which is no longer needed once next is open: for
        // a/b, a is closed after b was opened through it.
        current = DirectoryHandle(next);
        at = next;
    }
    return current;
}

DirectoryHandle::Entry DirectoryHandle::entryAt(const std::string& name) const {
    if (!isOpen() || !isSingleComponent(name)) return Entry::Unreadable;
    struct stat info {};
    // Only a name known to be absent is Missing; other failures, such as denied access, stay
    // Unreadable, so that moveEntry does not take the target as free.
    if (::fstatat(mFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Entry::Missing : Entry::Unreadable;
    if (S_ISLNK(info.st_mode)) return Entry::Link;
    if (S_ISDIR(info.st_mode)) return Entry::Directory;
    if (S_ISREG(info.st_mode)) return Entry::File;
    return Entry::Other;
}

bool DirectoryHandle::names(std::vector<std::string>& names) const {
    names.clear();
    if (!isOpen()) return false;
    // A descriptor of its own: the listing must not move this one's offset.
    int fd = ::openat(mFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (true) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared each round. After an error the names read so far remain in the list.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) return errno == 0;
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
}

bool DirectoryHandle::removeEntry(const std::string& name) const {
    if (!isOpen() || !isSingleComponent(name)) return false;
    if (entryAt(name) == Entry::Missing) return true;
    return removeItemAt(mFd, name) || entryAt(name) == Entry::Missing;
}

bool DirectoryHandle::moveEntry(const std::string& name, const DirectoryHandle& to,
                                const std::string& toName) const {
    if (!isOpen() || !to.isOpen() || !isSingleComponent(name) || !isSingleComponent(toName))
        return false;
    if (::renameat2(mFd, name.c_str(), to.mFd, toName.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without RENAME_NOREPLACE: checked, then renamed.
    if (to.entryAt(toName) != Entry::Missing) return false;
    return ::renameat(mFd, name.c_str(), to.mFd, toName.c_str()) == 0;
}

DirectoryHandle DirectoryHandle::openOrCreateDirectory(const std::string& name) const {
    if (!isOpen() || !isSingleComponent(name)) return DirectoryHandle();
    const char* entry = name.c_str();
    // A round that makes the directory does not return it; the next round opens it with
    // O_NOFOLLOW. For a free name, round one gets ENOENT and creates, round two opens. For a link,
    // round one unlinks it and creates, round two opens.
    for (int attempt = 0; attempt < kDirectoryAttempts; ++attempt) {
        int fd = ::openat(mFd, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return DirectoryHandle(fd);
        if (errno != ENOENT) {
            // Something is there that is not a directory: only a link gives way.
            struct stat info {};
            if (::fstatat(mFd, entry, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // gone meanwhile: try again
                return DirectoryHandle();
            }
            if (!S_ISLNK(info.st_mode)) return DirectoryHandle();
            // Without AT_REMOVEDIR this removes the link itself and refuses a directory that took
            // its place meanwhile.
            if (::unlinkat(mFd, entry, 0) != 0 && errno != ENOENT) return DirectoryHandle();
        }
        if (::mkdirat(mFd, entry, 0777) != 0 && errno != EEXIST) return DirectoryHandle();
    }
    return DirectoryHandle();
}

SafeFile DirectoryHandle::openFile(const std::string& relativePath, SafeFile::Mode mode) const {
    std::vector<std::string> pieces;
    const std::string name = relativePath;
    if (!isOpen() || !splitRelative(relativePath, pieces)) return SafeFile::failedOpen(name, EINVAL);
    // O_NONBLOCK keeps the open from waiting on a FIFO without a peer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    switch (mode) {
    case SafeFile::Mode::Read: flags |= O_RDONLY; break;
    case SafeFile::Mode::ReadWrite: flags |= O_RDWR; break;
    case SafeFile::Mode::Truncate: flags |= O_WRONLY; break;
    case SafeFile::Mode::Append: flags |= O_WRONLY | O_APPEND; break;
    }
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, mFd, relativePath.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) {
        // An older kernel: the folder component by component, then the file.
        const std::string last = pieces.back();
        pieces.pop_back();
        std::string folder;
        for (const std::string& piece : pieces) folder += (folder.empty() ? "" : "/") + piece;
        // openBeneath needs at least one piece, so a file directly in the directory gets a second
        // descriptor of it, which parent can close without touching mFd.
        DirectoryHandle parent = folder.empty() ? DirectoryHandle(::openat(mFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
                                                : openBeneath(folder);
        fd = parent.isOpen() ? ::openat(parent.mFd, last.c_str(), flags) : -1;
        if (!parent.isOpen()) errno = ELOOP;
    }
    if (fd < 0) return SafeFile::failedOpen(name, errno);
    return SafeFile::fromDescriptor(static_cast<int>(fd), name, mode);
}

bool DirectoryHandle::setFileMode(const std::string& relativePath, unsigned mode) const {
    return openFile(relativePath, SafeFile::Mode::Read).setMode(mode);
}

ExchangeResult DirectoryHandle::exchangeEntry(const std::string& name, const DirectoryHandle& other,
                                              const std::string& otherName) const {
    if (!isOpen() || !other.isOpen() || !isSingleComponent(name) || !isSingleComponent(otherName))
        return ExchangeResult::Failed;
    if (exchangeUnsupportedForTest()) return ExchangeResult::Unsupported;
    if (::renameat2(mFd, name.c_str(), other.mFd, otherName.c_str(), RENAME_EXCHANGE) == 0)
        return ExchangeResult::Exchanged;
    // These three errors are taken to mean that swapping is not available here, so a caller can
    // choose another way; a missing entry gives ENOENT and is Failed.
    return errno == EINVAL || errno == ENOTSUP || errno == ENOSYS ? ExchangeResult::Unsupported
                                                                  : ExchangeResult::Failed;
}

bool DirectoryHandle::identity(FileIdentity& identity) const {
    struct stat info {};
    if (!isOpen() || ::fstat(mFd, &info) != 0) return false;
    identity.device = static_cast<unsigned long long>(info.st_dev);
    identity.inode = static_cast<unsigned long long>(info.st_ino);
    return true;
}

DirectoryHandle::PendingFile::PendingFile(const DirectoryHandle& directory,
                                          const std::string& name)
    : mDirectoryFd(directory.mFd), mName(name) {
    if (!directory.isOpen() || !isSingleComponent(name)) return;
    struct stat info {};
    // An early return leaves the file unopened. A link or other non-directory passes without
    // setting mMode, since commit replaces the entry itself; a regular file hands on its
    // permission bits, 0100750 & 0777 giving 0750.
    if (::fstatat(mDirectoryFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode)) return;
        if (S_ISREG(info.st_mode)) mMode = static_cast<int>(info.st_mode & 0777);
    } else if (errno != ENOENT) {
        return;
    }

    // Hidden, short (whatever the length of name) and free at the moment of creation.
    const size_t seed = std::hash<std::string>()(name);
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%016zx", seed + static_cast<size_t>(attempt));
        std::string candidate = std::string(".orvanta-unpack-") + suffix;
        int fd = ::openat(mDirectoryFd, candidate.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            mFd = fd;
            mTemporaryName = candidate;
            return;
        }
        if (errno != EEXIST) return;
    }
}

DirectoryHandle::PendingFile::~PendingFile() {
    discard();
}

// Bytes are added in call order. A false result is not remembered, and commit does not look for
// it, so a caller that gets false must not commit.
bool DirectoryHandle::PendingFile::write(const char* data, size_t size) {
    if (mFd < 0) return false;
    while (size > 0) {
        ssize_t written = ::write(mFd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The mode is set and the descriptor closed before the rename, so the entry appears complete and
// with its final permissions. On failure the temporary file is removed and the old entry stays.
bool DirectoryHandle::PendingFile::commit() {
    if (mFd < 0) return false;
    bool ok = mMode < 0 || ::fchmod(mFd, static_cast<mode_t>(mMode)) == 0;
    const int fd = mFd;
    // Cleared before close, since Linux frees the descriptor even when close fails; discard must
    // not close the number again.
    mFd = -1;
    // A failed close can be the first report of a failed write.
    if (::close(fd) != 0) ok = false;
    if (ok && ::renameat(mDirectoryFd, mTemporaryName.c_str(), mDirectoryFd, mName.c_str()) == 0) {
        mTemporaryName.clear();
        return true;
    }
    discard();
    return false;
}

void DirectoryHandle::PendingFile::discard() {
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
    if (!mTemporaryName.empty()) ::unlinkat(mDirectoryFd, mTemporaryName.c_str(), 0);
    mTemporaryName.clear();
}

}  // namespace host
