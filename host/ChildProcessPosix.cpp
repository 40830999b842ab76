#include "host/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace host {

namespace {

const char* const kFailureName = "LaunchFailed";

// Fills in error for the errno and the path at fault; returns false.
bool fail(ChildProcessError& error, int errorNumber, const std::string& path) {
    error.name = kFailureName;
    error.reason = std::string(std::strerror(errorNumber)) + ": " + path;
    return false;
}

// The path as seen from the current directory, so that a working directory
// given to the child does not change which file is started.
std::string absoluteFromHere(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return path;
        buffer.resize(buffer.size() * 2);
    }
    std::string here = buffer.data();
    return here + (here.back() == '/' ? "" : "/") + path;
}

// Errno of a working directory the child cannot enter, 0 when it can.
int workingDirectoryProblem(const std::string& directory) {
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    if (access(directory.c_str(), X_OK) != 0) return errno;
    return 0;
}

void waitFor(pid_t child) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Owns the spawn's file actions.
class FileActions {
public:
    FileActions() { mValid = posix_spawn_file_actions_init(&mActions) == 0; }
    ~FileActions() {
        if (mValid) posix_spawn_file_actions_destroy(&mActions);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    bool valid() const { return mValid; }
    posix_spawn_file_actions_t* get() { return &mActions; }

private:
    posix_spawn_file_actions_t mActions;
    bool mValid = false;
};

}  // namespace

bool startChildProcess(const std::string& path, const std::vector<std::string>& arguments,
                       const std::string& workingDirectory, bool waitForExit,
                       ChildProcessError& error) {
    error = ChildProcessError();
    const std::string executable =
        workingDirectory.empty() ? path : absoluteFromHere(path);
    FileActions actions;
    if (!actions.valid()) return fail(error, ENOMEM, path);
    if (!workingDirectory.empty()) {
        int status = posix_spawn_file_actions_addchdir_np(actions.get(), workingDirectory.c_str());
        if (status != 0) return fail(error, status, workingDirectory);
    }

    std::vector<std::string> argumentCopies;
    argumentCopies.reserve(arguments.size() + 1);
    argumentCopies.push_back(path);
    argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    int status = posix_spawn(&child, executable.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (status != 0) {
        int directoryProblem = workingDirectory.empty() ? 0 : workingDirectoryProblem(workingDirectory);
        if (directoryProblem != 0) return fail(error, directoryProblem, workingDirectory);
        return fail(error, status, path);
    }

    if (waitForExit) {
        waitFor(child);
        return true;
    }
    try {
        std::thread([child] { waitFor(child); }).detach();
    } catch (const std::system_error&) {
        // No thread for reaping: the child runs on and is reaped by init
        // once this process ends.
    }
    return true;
}

bool runChildProcess(const std::string& path, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds limit, int& exitCode, ChildProcessError& error) {
    error = ChildProcessError();
    exitCode = -1;
    FileActions actions;
    if (!actions.valid()) return fail(error, ENOMEM, path);
    for (int fd : {0, 1, 2}) {
        int status = posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        if (status != 0) return fail(error, status, "/dev/null");
    }
    std::vector<std::string> argumentCopies{path};
    argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int status = posix_spawn(&child, path.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (status != 0) return fail(error, status, path);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    int waitStatus = 0;
    while (true) {
        pid_t ended = waitpid(child, &waitStatus, WNOHANG);
        if (ended == child) break;
        if (ended < 0 && errno != EINTR) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            waitFor(child);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(waitStatus)) exitCode = WEXITSTATUS(waitStatus);
    return true;
}

}  // namespace host
