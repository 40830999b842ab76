#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

// What a program run on a pseudo-terminal wrote there, and how it ended.
struct TerminalRun {
    bool started = false;
    bool timedOut = false;
    int exitStatus = -1;  // the exit code, or 128 + the signal
    std::string output;   // everything written to the terminal, by any process
};

// Runs argv (no shell) in a session of its own whose controlling terminal
// is a new pseudo-terminal, as a program started from a terminal is: its
// standard input, output and error are that terminal. Reads the terminal
// until every process holding it has closed it (what the program starts
// included) or the time is up; the child is killed then. Runs in folder,
// with exactly the environment given.
TerminalRun runOnTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& folder, std::chrono::milliseconds timeout);

}  // namespace testing_support
