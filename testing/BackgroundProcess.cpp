#include "testing/BackgroundProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

constexpr auto kOutputPoll = std::chrono::milliseconds(10);

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& environment,
                                     const std::string& workingDirectory) {
    if (argv.empty() || mDir.path().empty()) return;
    const std::string outPath = mDir.file("out");
    const std::string errPath = mDir.file("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data()) == 0) mPid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

BackgroundProcess::~BackgroundProcess() {
    if (mPid <= 0 || mEnded) return;
    kill(mPid, SIGKILL);
    int status = 0;
    while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string BackgroundProcess::out() const { return readFile(mDir.file("out")); }
std::string BackgroundProcess::err() const { return readFile(mDir.file("err")); }

bool BackgroundProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (out().find(text) != std::string::npos) return true;
        if (!running() || std::chrono::steady_clock::now() >= deadline) {
            return out().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(kOutputPoll);
    }
}

bool BackgroundProcess::waitForExit(std::chrono::milliseconds timeout) { return reap(timeout); }

bool BackgroundProcess::running() { return mPid > 0 && !reap(std::chrono::milliseconds(0)); }

bool BackgroundProcess::reap(std::chrono::milliseconds timeout) {
    if (mPid <= 0) return false;
    if (mEnded) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, mPid, 0));
    int status = 0;
    while (true) {
        const pid_t done = waitpid(mPid, &status, WNOHANG);
        if (done == mPid) break;
        if (done < 0 && errno != EINTR) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (pidfd >= 0) close(pidfd);
            return false;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(kOutputPoll);
        }
    }
    if (pidfd >= 0) close(pidfd);
    mEnded = true;
    mExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

}  // namespace testing_support
