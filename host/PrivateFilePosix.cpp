/*
 * Creates a file for its owner alone, removing it again when a step after the creation fails, and
 * reads mode bits to tell whether others have access.
 */
#include "host/PrivateFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

bool createPrivateFile(const std::string& path, const std::string& bytes, std::string& error) {
    // O_EXCL makes the check and the creation one step, and it refuses a symbolic link even when
    // that dangles.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno == EEXIST ? "it already exists (a key file is never overwritten)"
                                : std::strerror(errno);
        return false;
    }
    // The umask may have taken bits away, never added any; make it exact.
    bool ok = fchmod(fd, 0600) == 0;
    size_t written = 0;
    while (ok && written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    // Read before close(), which may change errno.
    if (!ok) error = std::strerror(errno);
    if (close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) unlink(path.c_str());
    return ok;
}

bool isReadableByOthers(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    return (info.st_mode & 077) != 0;
}

}  // namespace host
