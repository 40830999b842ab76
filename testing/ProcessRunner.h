#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

#include "testing/TempDir.h"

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

// Starts argv[0] (no shell, no PATH search) with exactly the given
// environment, standard input from /dev/null, standard output and error
// into the two files and the default SIGINT; the pid, or -1.
pid_t spawnWithOutputs(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment,
                       const std::string& workingDirectory, const std::string& outPath,
                       const std::string& errPath);
// Reaps the child, waiting at most timeout; false (child not reaped) when
// it did not end in time.
bool waitForChild(pid_t pid, std::chrono::milliseconds timeout, int& status);

// Runs argv[0] (no shell, no PATH search) with exactly the given
// environment ("NAME=value" entries) in workingDirectory (the current one
// when empty), standard input from /dev/null, and waits for it at most
// timeout, killing it after that. Standard output and error are collected
// through files, so a grandchild that keeps them open does not block the
// wait.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment,
                         const std::string& workingDirectory, std::chrono::milliseconds timeout);

// A child process started as runProcess starts one, for tests that must
// act on it while it runs (send it a signal). The destructor kills and
// reaps it if it still runs.
class RunningProcess {
public:
    RunningProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                   const std::string& workingDirectory);
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    bool started() const { return mPid > 0; }
    int pid() const { return mPid; }
    // Sends the signal; false when the process is gone or was not started.
    bool signal(int number) const;
    // Waits for the end at most timeout (killing it after that) and
    // collects what it wrote; call once.
    ProcessResult wait(std::chrono::milliseconds timeout);

private:
    int mPid = -1;
    bool mReaped = false;
    TempDir mOutputs;
};

// How a child reaped by a DescendantReaper ended.
struct EndedProcess {
    int pid = 0;
    std::string name;  // its command name: the executable's, or its parent's for a forked helper
    int status = 0;    // as waitpid reports it
};

// "name (pid): exit N" (or "signal N"), one line for each.
std::string describe(const std::vector<EndedProcess>& ended);

// The processes whose executable lies below the folder (a replaced
// executable keeps its old path with " (deleted)"). The list of processes
// is read first and each executable after it: a process started after the
// list was read is not in it, and one that ends before its executable is
// read is not counted, so while one program starts the next and ends, a
// look can find none. It finds a process that runs, not the end of a chain
// of them.
std::vector<pid_t> processesBelow(const std::string& folder);

// Makes this process the reaper of its orphaned descendants (children of
// children that ended), such as applications started detached, so that a
// test can wait for all of them. The destructor kills what is left, reaps
// it and gives up the role.
class DescendantReaper {
public:
    DescendantReaper();
    ~DescendantReaper();
    DescendantReaper(const DescendantReaper&) = delete;
    DescendantReaper& operator=(const DescendantReaper&) = delete;

    // Reaps every child of this process as it ends, until none is left or
    // the time has passed; true when none is left.
    bool waitForAll(std::chrono::milliseconds timeout);

    // What waitForAll reaped since the last call, in the order it ended.
    std::vector<EndedProcess> takeEnded();

private:
    std::vector<EndedProcess> mEnded;
};

}  // namespace testing_support
