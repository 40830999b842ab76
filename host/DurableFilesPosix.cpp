/*
 * Swaps, renames and flushes items by path, and reports failure by the result. writeFileDurably
 * joins the steps in a fixed order: fill and flush a neighbour file, close it, rename it over the
 * path, then flush the folder that holds the name. The descriptors opened directly here for
 * flushing are closed by a small owner class on every way out.
 */
#include "host/DurableFiles.h"

#include "host/FaultInjection.h"
#include "host/PathUtilities.h"
#include "host/SafeFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : mFd(fd) {}
    ~Descriptor() {
        if (mFd >= 0) close(mFd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return mFd; }

private:
    int mFd;
};

}  // namespace

bool identityOf(const std::string& path, FileIdentity& identity) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return false;
    identity.device = static_cast<unsigned long long>(info.st_dev);
    identity.inode = static_cast<unsigned long long>(info.st_ino);
    return true;
}

bool exchangePaths(const std::string& first, const std::string& second) {
    // Unsupported and Failed both become false here; callers that need to tell them apart use
    // tryExchangePaths.
    return tryExchangePaths(first, second) == ExchangeResult::Exchanged;
}

ExchangeResult tryExchangePaths(const std::string& first, const std::string& second) {
    if (exchangeUnsupportedForTest()) return ExchangeResult::Unsupported;
    if (renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0)
        return ExchangeResult::Exchanged;
    return errno == EINVAL || errno == ENOTSUP || errno == ENOSYS ? ExchangeResult::Unsupported
                                                                  : ExchangeResult::Failed;
}

bool renamePath(const std::string& source, const std::string& destination) {
    return rename(source.c_str(), destination.c_str()) == 0;
}

bool syncFile(const std::string& path) {
    return SafeFile::open(path, SafeFile::Mode::Read).sync();
}

bool syncDirectory(const std::string& path) {
    Descriptor fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() >= 0 && fsync(fd.get()) == 0;
}

bool syncFileSystem(const std::string& path) {
    // Any item names the file system; opening it must not wait on a FIFO.
    Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return fd.get() >= 0 && syncfs(fd.get()) == 0;
}

bool writeFileDurably(const std::string& path, const std::string& bytes) {
    // In the same folder, thus on the same file system, which rename needs to replace the path in
    // one step.
    const std::string partial = path + ".partial";
    // Whatever a crash or anyone else left there goes, unopened.
    SafeFile file = SafeFile::replace(partial);
    if (!file.isOpen()) return false;
    // The steps run in this order and stop at the first failure. The flush comes before the
    // rename, or a power cut could leave the new name on a file whose bytes never reached the
    // disk.
    if (!file.write(bytes.data(), bytes.size()) || !file.sync() || !file.close() ||
        rename(partial.c_str(), path.c_str()) != 0) {
        unlink(partial.c_str());
        return false;
    }
    return syncDirectory(folderOf(path));
}

}  // namespace host
