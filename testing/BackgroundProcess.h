#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

#include "testing/TempDir.h"

namespace testing_support {

// A child process that runs while the test goes on: argv[0] (no shell, no
// PATH search) with exactly the given environment, standard input from
// /dev/null, standard output and error into files of its own. The
// destructor kills a child that still runs and reaps it. One thread.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                      const std::string& workingDirectory = "");
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return mPid > 0; }
    // What it has written so far.
    std::string out() const;
    std::string err() const;
    // Waits until standard output holds the text, the child has ended or
    // the time has passed; true when the output holds it.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    // Waits for the child to end; true when it has (then exitStatus() is
    // its status, 0-255, or -1 after a signal).
    bool waitForExit(std::chrono::milliseconds timeout);
    bool running();
    int exitStatus() const { return mExitStatus; }

private:
    // Reaps the child if it has ended, waiting up to timeout.
    bool reap(std::chrono::milliseconds timeout);

    TempDir mDir;
    pid_t mPid = -1;
    bool mEnded = false;
    int mExitStatus = -1;
};

}  // namespace testing_support
