/*
 * Measures one command by running it under GNU time: the wall time comes from a steady clock
 * around spawn and wait, the peak memory from the report that time leaves in memoryFile. The
 * measured time thus includes the start of the time program itself. The file also holds the median
 * used to sum up several values.
 */
#include "testing/TimedProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "testing/TempDir.h"

namespace testing_support {

TimedRun timeProcess(const std::vector<std::string>& command, const std::vector<std::string>& env,
                     const std::string& cwd, const std::string& memoryFile, const std::string& outPath) {
    std::vector<std::string> args = {"/usr/bin/time", "-f", "%M", "-o", memoryFile};
    args.insert(args.end(), command.begin(), command.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> environment = env;
    std::vector<char*> argp, envp;
    // The pointers refer into args and environment, so neither vector may change before the spawn.
    // Both arrays must end with a null pointer.
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    TimedRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // run still has its negative ms here, which marks the failure.
    if (spawned != 0) return run;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // A non-zero exit or a signal leaves ms at -1, though the memory report is read all the same.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.ms = ms;
    run.peakKiB = std::atol(readFile(memoryFile).c_str());
    return run;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // 4, 1, 3, 2 sort to 1, 2, 3, 4; n is 4, so the result is (2 + 3) / 2 = 2.5.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace testing_support
