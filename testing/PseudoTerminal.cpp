/*
 * Runs one program on a new pseudo-terminal and returns what was written there with the exit
 * status. The parent reads the master side until the terminal is closed or the deadline passes,
 * and reaps the child only afterwards, so the program is not held up by a full terminal buffer
 * while the parent waits for its end.
 */
#include "testing/PseudoTerminal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

TerminalRun runOnTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& folder, std::chrono::milliseconds timeout) {
    TerminalRun run;
    if (argv.empty()) return run;
    // Built before the fork: the child only calls what is safe after it.
    std::vector<std::string> args = argv, vars = env;
    std::vector<char*> argp, envp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    int master = -1;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 24;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return run;
    if (pid == 0) {
        // A blocked signal or an ignored SIGINT would survive execve, so both are reset here.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGINT, SIG_DFL);
        if (chdir(folder.c_str()) != 0) _exit(126);
        execve(argp[0], argp.data(), envp.data());
        // _exit skips the exit handlers and buffered output that the fork copied from the test.
        _exit(127);
    }
    run.started = true;
    // Programs started later must not inherit the master.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            break;
        }
        pollfd entry{master, POLLIN, 0};
        int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // On 0 the time is up, which the top of the loop records.
        if (ready <= 0) continue;
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
            run.output.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;  // EIO: no process holds the terminal any more
    }
    close(master);
    if (run.timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed at the time-out gives 128 + 9 = 137.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace testing_support
