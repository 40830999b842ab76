#include "host/FileManager.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace host {

namespace {

// The path without trailing slashes ("/" itself becomes empty). A trailing
// slash would make the system follow a final symbolic link.
std::string withoutTrailingSlashes(const std::string& path) {
    std::string result = path;
    while (!result.empty() && result.back() == '/') result.pop_back();
    return result;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Removes the entry name inside the directory dirFd, recursing into a real
// directory. Links are unlinked, never followed (O_NOFOLLOW on every open).
bool removeEntry(int dirFd, const char* name) {
    if (unlinkat(dirFd, name, 0) == 0) return true;
    if (errno != EISDIR && errno != EPERM) return false;

    int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
    if (!dir) {
        close(fd);
        return false;
    }
    bool removedAll = true;
    while (true) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) removedAll = false;
            break;
        }
        std::string child = entry->d_name;
        if (child == "." || child == "..") continue;
        if (!removeEntry(dirfd(dir.get()), child.c_str())) removedAll = false;
    }
    dir.reset();
    return removedAll && unlinkat(dirFd, name, AT_REMOVEDIR) == 0;
}

bool somethingAt(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Copy, links as links, then remove the source; used when a rename cannot
// cross file systems.
bool copyThenRemove(const std::string& source, const std::string& destination) {
    std::error_code error;
    fs::copy(source, destination,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        removeItem(destination);
        return false;
    }
    return removeItem(source);
}

}  // namespace

bool fileExists(const std::string& path) {
    std::error_code error;
    return fs::exists(path, error);
}

bool isDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool isWritableFile(const std::string& path) {
    return access(path.c_str(), W_OK) == 0;
}

bool createDirectory(const std::string& path, bool withIntermediateDirectories) {
    if (!withIntermediateDirectories) return mkdir(path.c_str(), 0777) == 0;
    std::error_code error;
    fs::create_directories(path, error);
    return !error && isDirectory(path);
}

bool removeItem(const std::string& path) {
    std::string target = withoutTrailingSlashes(path);
    if (target.empty()) return false;
    return removeEntry(AT_FDCWD, target.c_str());
}

bool removeItemAt(int directoryFd, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    return removeEntry(directoryFd, name.c_str());
}

bool moveItem(const std::string& source, const std::string& destination) {
    std::string from = withoutTrailingSlashes(source);
    std::string to = withoutTrailingSlashes(destination);
    if (from.empty() || to.empty() || !somethingAt(from)) return false;

    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // The file system cannot refuse atomically: check, then rename.
        if (somethingAt(to)) return false;
        if (rename(from.c_str(), to.c_str()) == 0) return true;
    }
    if (errno != EXDEV || somethingAt(to)) return false;
    return copyThenRemove(from, to);
}

bool replaceItem(const std::string& source, const std::string& destination) {
    std::string from = withoutTrailingSlashes(source);
    std::string to = withoutTrailingSlashes(destination);
    if (from.empty() || to.empty()) return false;
    return rename(from.c_str(), to.c_str()) == 0;
}

bool contentsOfDirectory(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    std::error_code error;
    fs::directory_iterator it(path, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        names.push_back(it->path().filename().string());
    if (error) {
        names.clear();
        return false;
    }
    return true;
}

bool setPermissions(const std::string& path, unsigned mode) {
    // Through a descriptor of the item itself: a link at the path is
    // refused, never followed, and a FIFO is not waited on.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool changed = fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) &&
                   fchmod(fd, static_cast<mode_t>(mode)) == 0;
    close(fd);
    return changed;
}

}  // namespace host
