/*
 * Starts child processes with posix_spawn, waits for them up to a deadline and collects how they
 * ended. runProcess and RunningProcess take the same path: spawnWithOutputs sends the output to
 * two files, waitForChild waits, a late child is killed and reaped, and only then are the files
 * read. DescendantReaper instead reaps whichever child of the process ends and keeps a record of
 * it. A child can be reaped just once, so waitForAll would take the status of a child that a
 * RunningProcess still has to wait for.
 */
#include "testing/ProcessRunner.h"

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "testing/TempDir.h"

namespace testing_support {

namespace {

// Builds the null-terminated array that posix_spawn expects. The pointers lead into the given
// strings, which must stay alive and unchanged while the array is in use.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

bool waitForChild(pid_t pid, std::chrono::milliseconds timeout, int& status) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A pidfd becomes readable when the process ends, so poll wakes at once. Where the call fails,
    // pidfd is -1 and the loop sleeps in steps of 5 ms instead.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    while (true) {
        // Asked before the clock is read, so a child that has already ended is reaped even with a
        // timeout of 0.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (pidfd >= 0) close(pidfd);
            return false;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            // The result of poll is not needed: after an end, a time-out or an interruption, the
            // loop asks waitpid and the clock again.
            poll(&p, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (pidfd >= 0) close(pidfd);
    return true;
}

pid_t spawnWithOutputs(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment,
                       const std::string& workingDirectory, const std::string& outPath,
                       const std::string& errPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so relative output paths are resolved before
    // the change of directory.
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    // The child starts with the default SIGINT, whatever the test runner set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A child inherits the signal mask too; the empty one lets it receive signals that the test
    // blocks.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // Copies, because the argument arrays hold pointers to non-const characters.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, args[0].c_str(), &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns an error number rather than -1. With glibc a failed exec is reported
    // here as well, so a missing program gives -1 and not a child that exits with 127.
    return spawned == 0 ? pid : -1;
}


RunningProcess::RunningProcess(const std::vector<std::string>& argv,
                               const std::vector<std::string>& environment,
                               const std::string& workingDirectory) {
    if (argv.empty()) return;
    mPid = spawnWithOutputs(argv, environment, workingDirectory, mOutputs.file("out"),
                            mOutputs.file("err"));
}

RunningProcess::~RunningProcess() {
    if (mPid > 0 && !mReaped) {
        kill(mPid, SIGKILL);
        int status;
        while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool RunningProcess::signal(int number) const {
    // Once a child is reaped, the system may give its pid to another process, which the signal
    // would then hit.
    return mPid > 0 && !mReaped && kill(mPid, number) == 0;
}

ProcessResult RunningProcess::wait(std::chrono::milliseconds timeout) {
    ProcessResult result;
    // A second call, or one for a process that did not start, returns a result with started false.
    if (mPid <= 0 || mReaped) return result;
    result.started = true;
    int status = 0;
    if (!waitForChild(mPid, timeout, status)) {
        result.timedOut = true;
        kill(mPid, SIGKILL);
        while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // From here on, signal() and the destructor leave the pid alone.
    mReaped = true;
    // An exit with 3 gives exitStatus 3 and signal 0; a child ended by SIGKILL gives exitStatus -1
    // and signal 9.
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = readFile(mOutputs.file("out"));
    result.err = readFile(mOutputs.file("err"));
    return result;
}

namespace {

// The children of this process, from every thread's list.
std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::istringstream list(readFile(task.path().string() + "/children"));
        pid_t pid;
        while (list >> pid) children.push_back(pid);
    }
    return children;
}

}  // namespace

// With this flag an orphaned descendant becomes a child of this process, so that waitid can see
// it. The flag holds for the whole process, not for this object alone.
DescendantReaper::DescendantReaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

DescendantReaper::~DescendantReaper() {
    // A timeout of 0 reaps what has already ended and tells at once whether anything still runs.
    if (!waitForAll(std::chrono::milliseconds(0))) {
        for (pid_t pid : childrenOfThisProcess()) kill(pid, SIGKILL);
        waitForAll(std::chrono::seconds(10));
    }
    // Given up last, so that processes orphaned by the kills above still come here to be reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

bool DescendantReaper::waitForAll(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Zeroed because waitid with WNOHANG also succeeds when no child has ended yet; si_pid is
        // then 0.
        siginfo_t info{};
        // WNOWAIT only looks. The waitpid below does the reaping and gives the status in the form
        // that describe() decodes.
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return true;  // ECHILD: none left
        }
        if (info.si_pid != 0) {
            // Still a zombie: its command name can be read before it goes.
            EndedProcess ended;
            ended.pid = info.si_pid;
            ended.name = readFile("/proc/" + std::to_string(info.si_pid) + "/comm");
            if (!ended.name.empty() && ended.name.back() == '\n') ended.name.pop_back();
            while (waitpid(info.si_pid, &ended.status, 0) < 0 && errno == EINTR) {
            }
            mEnded.push_back(ended);
            // Goes round without a look at the clock, so children that have already ended are
            // reaped even past the deadline.
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Leaves mEnded empty, so each record is handed out once.
std::vector<EndedProcess> DescendantReaper::takeEnded() { return std::exchange(mEnded, {}); }

std::string describe(const std::vector<EndedProcess>& ended) {
    std::string text;
    for (const EndedProcess& e : ended) {
        text += e.name + " (" + std::to_string(e.pid) + "): ";
        if (WIFEXITED(e.status)) {
            text += "exit " + std::to_string(WEXITSTATUS(e.status));
        } else if (WIFSIGNALED(e.status)) {
            text += "signal " + std::to_string(WTERMSIG(e.status));
        } else {
            text += "status " + std::to_string(e.status);
        }
        text += "\n";
    }
    return text;
}

std::vector<pid_t> processesBelow(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<pid_t> pids;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Process folders in /proc have names made of digits; others, such as self, are skipped
        // and never reach stoi.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code gone;
        fs::path exe = fs::read_symlink(entry.path() / "exe", gone);
        // A process that has ended, or whose link cannot be read, sets gone and is passed over.
        // The added slash keeps /tmp/ab/x out when the folder is /tmp/a.
        if (!gone && exe.string().rfind(folder + "/", 0) == 0) pids.push_back(std::stoi(name));
    }
    return pids;
}

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment,
                         const std::string& workingDirectory, std::chrono::milliseconds timeout) {
    ProcessResult result;
    if (argv.empty()) return result;
    TempDir outputs;
    std::string outPath = outputs.file("out");
    std::string errPath = outputs.file("err");

    pid_t pid = spawnWithOutputs(argv, environment, workingDirectory, outPath, errPath);
    if (pid < 0) return result;
    result.started = true;

    int status = 0;
    if (!waitForChild(pid, timeout, status)) {
        result.timedOut = true;
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // The child has been reaped, so all it wrote is in the files. What a surviving grandchild
    // writes after this point is not in the result.
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

}  // namespace testing_support
