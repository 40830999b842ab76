#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

// How a child process ended and what it wrote.
struct ProcessResult {
    bool started = false;
    bool timedOut = false;  // it was killed after the time-out
    int exitStatus = -1;    // 0-255 when it exited, -1 otherwise
    int signal = 0;         // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
};

// Runs argv[0] (no shell, no PATH search) with exactly the given
// environment ("NAME=value" entries) in workingDirectory (the current one
// when empty), standard input from /dev/null, and waits for it at most
// timeout, killing it after that. Standard output and error are collected
// through files, so a grandchild that keeps them open does not block the
// wait.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment,
                         const std::string& workingDirectory, std::chrono::milliseconds timeout);

}  // namespace testing_support
