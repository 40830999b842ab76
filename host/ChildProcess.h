#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace host {

// Why a child process could not be started.
struct ChildProcessError {
    std::string name;    // short name, e.g. "LaunchFailed"
    std::string reason;  // e.g. "No such file or directory: /x"
};

// Starts the executable at path with the arguments (argv[0] is the path; no
// shell is involved and PATH is not searched). A relative path is taken
// from the current directory, also when a working directory is given. The
// child inherits the standard streams and the environment and starts in
// workingDirectory when that is not empty. With waitForExit the call blocks
// until the child ends (its status is not reported); otherwise the child is
// reaped in the background, so no zombie is left. False, with error filled
// in, when the child could not be started.
bool startChildProcess(const std::string& path, const std::vector<std::string>& arguments,
                       const std::string& workingDirectory, bool waitForExit,
                       ChildProcessError& error);

// Runs the executable at path with the arguments (here without argv[0],
// which is path), its standard input, output and error on /dev/null, and waits for it
// up to limit; a child still running then is killed. True with exitCode
// set (-1 for a child ended by a signal, or killed at the limit) once it
// has ended; false, with error filled in, when it could not be started.
bool runChildProcess(const std::string& path, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds limit, int& exitCode, ChildProcessError& error);

}  // namespace host
