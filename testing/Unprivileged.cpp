/*
 * Runs a check in a forked child without root rights and brings its text result back through a
 * pipe. The parent reads to the end of the pipe first and collects the child afterwards. A second
 * function hands files over to the user the child becomes.
 */
#include "testing/Unprivileged.h"

#include <cerrno>
#include <filesystem>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

std::string checkAsUnprivilegedUser(const std::function<std::string()>& check) {
    int report[2];
    if (pipe(report) != 0) return "no pipe";
    pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return "no fork";
    }
    if (pid == 0) {
        close(report[0]);
        std::string result;
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedUser) != 0 ||
                               setuid(kUnprivilegedUser) != 0)) {
            result = "could not drop to user " + std::to_string(kUnprivilegedUser);
        } else if (geteuid() == 0) {
            result = "still root";
        } else {
            result = check();
        }
        size_t done = 0;
        while (done < result.size()) {
            ssize_t wrote = write(report[1], result.data() + done, result.size() - done);
            if (wrote <= 0) break;
            done += static_cast<size_t>(wrote);
        }
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        _exit(0);
    }
    // While the parent holds this write end open, read never reports the end of the data.
    close(report[1]);
    std::string result;
    char buffer[512];
    ssize_t got;
    // Reading comes before waitpid because a child with more output than the pipe holds would
    // block in write and never exit.
    while ((got = read(report[0], buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        result.append(buffer, static_cast<size_t>(got));
    }
    close(report[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child did not end normally";
    return result;
}

bool giveToUnprivilegedUser(const std::string& path) {
    if (geteuid() != 0) return true;
    std::error_code error;
    if (chown(path.c_str(), kUnprivilegedUser, kUnprivilegedUser) != 0) return false;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return true;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error)) {
        // lchown changes a link itself, not the file it points to.
        if (lchown(entry.path().c_str(), kUnprivilegedUser, kUnprivilegedUser) != 0) return false;
    }
    return !error;
}

}  // namespace testing_support
