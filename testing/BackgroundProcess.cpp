/*
 * Starts a child whose output goes to two files in a temporary folder, and follows it by rereading
 * those files and checking for its end. running(), waitForExit() and waitForOutput() share reap(),
 * which collects the child's status once and keeps it in mEnded and mExitStatus. The destructor
 * reads mEnded to tell whether a child is left to kill.
 */
#include "testing/BackgroundProcess.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <thread>

#include "testing/ProcessRunner.h"

namespace testing_support {

namespace {
constexpr auto kOutputPoll = std::chrono::milliseconds(10);
}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& environment,
                                     const std::string& workingDirectory) {
    if (argv.empty() || mDir.path().empty()) return;
    pid_t pid = spawnWithOutputs(argv, environment, workingDirectory, mDir.file("out"),
                                 mDir.file("err"));
    if (pid > 0) mPid = pid;
}

BackgroundProcess::~BackgroundProcess() {
    // Once reaped, the pid may belong to another process, so it must not be signalled.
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
            // The child may have written the text after the first read and then ended, so one last
            // look is needed.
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
    int status = 0;
    if (!waitForChild(mPid, timeout, status)) return false;
    mEnded = true;
    mExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

}  // namespace testing_support
