// The terminal window in a real process (the probe program), drawing on a
// pipe or on a pseudo-terminal, closed by a real SIGINT.
#include "tasks/TerminalWindow.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Lines = std::vector<std::string>;

// The probe program running a script, its standard error on a pipe or on
// a pseudo-terminal of 100 columns: its controlling terminal, in a session
// of its own (owned), or one it merely writes to. Killed and reaped when
// the object ends.
class Probe {
public:
    Probe(const Lines& steps, bool terminal, bool owned = true) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        int errWrite = -1;
        if (terminal) {
            winsize size{};
            size.ws_col = 100;
            size.ws_row = 24;
            char slaveName[256] = {};
            if (openpty(&mErrRead, &errWrite, slaveName, nullptr, &size) != 0) return;
            mSlaveName = slaveName;
            fcntl(mErrRead, F_SETFD, FD_CLOEXEC);
            fcntl(errWrite, F_SETFD, FD_CLOEXEC);
        } else {
            int err[2];
            if (pipe2(err, O_CLOEXEC) != 0) return;
            mErrRead = err[0];
            errWrite = err[1];
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const bool ownTerminal = terminal && owned;
        if (ownTerminal) {
            // Opened after setsid(): the terminal becomes the probe's own.
            posix_spawn_file_actions_addopen(&actions, 2, mSlaveName.c_str(), O_RDWR, 0);
        } else {
            posix_spawn_file_actions_adddup2(&actions, errWrite, 2);
        }
        // Whatever the test runner does with SIGINT, the probe starts with
        // the default.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                  (ownTerminal ? POSIX_SPAWN_SETSID : 0));
        std::vector<std::string> args = {ORVANTA_TERMINAL_WINDOW_PROBE};
        args.insert(args.end(), steps.begin(), steps.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&mPid, argv[0], &actions, &attributes, argv.data(), environ) != 0) mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(in[0]);
        close(out[1]);
        close(errWrite);
        mIn = in[1];
        mOut = out[0];
        // Standard error is read all the time, so the probe never blocks on it.
        mReader = std::thread([this] {
            char buffer[4096];
            while (true) {
                ssize_t got = read(mErrRead, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;  // end of pipe; EIO once the terminal's last user is gone
                std::lock_guard<std::mutex> lock(mErrMutex);
                mErr.append(buffer, static_cast<size_t>(got));
                mErrGrew.notify_all();
            }
        });
    }

    ~Probe() {
        if (mPid > 0 && !mReaped) {
            kill(mPid, SIGKILL);
            int status;
            waitpid(mPid, &status, 0);
        }
        closeAll();
    }

    bool started() const { return mPid > 0; }
    void interrupt() const { kill(mPid, SIGINT); }
    void sendLine() const {
        ssize_t ignored = write(mIn, "\n", 1);
        (void)ignored;
    }

    // The next line on the probe's standard output; "" after 30 s or at its end.
    std::string readLine() {
        while (true) {
            size_t end = mOutBuffer.find('\n');
            if (end != std::string::npos) {
                std::string line = mOutBuffer.substr(0, end);
                mOutBuffer.erase(0, end + 1);
                return line;
            }
            pollfd p{mOut, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) return "";
            char buffer[256];
            ssize_t got = read(mOut, buffer, sizeof buffer);
            if (got <= 0) return "";
            mOutBuffer.append(buffer, static_cast<size_t>(got));
        }
    }

    // Waits at most 60 s for the end; the wait status, -1 on time-out.
    int wait() {
        int pidfd = static_cast<int>(syscall(SYS_pidfd_open, mPid, 0));
        pollfd p{pidfd, POLLIN, 0};
        bool ended = pidfd >= 0 && poll(&p, 1, 60000) == 1;
        if (pidfd >= 0) close(pidfd);
        if (!ended) return -1;
        int status = 0;
        while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
        }
        mReaped = true;
        return status;
    }

    // Everything the probe wrote to standard error; call after wait().
    std::string err() {
        if (mReader.joinable()) mReader.join();
        return mErr;
    }

    // Waits at most 30 s until standard error holds the text.
    bool waitForErr(const std::string& text) {
        std::unique_lock<std::mutex> lock(mErrMutex);
        return mErrGrew.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return mErr.find(text) != std::string::npos; });
    }

private:
    void closeAll() {
        if (mIn >= 0) close(mIn);
        if (mOut >= 0) close(mOut);
        if (mReader.joinable()) mReader.join();
        if (mErrRead >= 0) close(mErrRead);
        mIn = mOut = mErrRead = -1;
    }

    pid_t mPid = -1;
    std::string mSlaveName;
    bool mReaped = false;
    int mIn = -1;
    int mOut = -1;
    int mErrRead = -1;
    std::string mOutBuffer;
    std::mutex mErrMutex;
    std::condition_variable mErrGrew;
    std::string mErr;  // written by mReader until it ends; guarded by mErrMutex
    std::thread mReader;
};

Lines splitLines(const std::string& text) {
    Lines lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
bool killedBy(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

TEST(TerminalWindowTest, PlainLinesNameEveryTitleAndThrottleProgress) {
    auto started = std::chrono::steady_clock::now();
    Probe probe({"window", "show", "title=Downloading launcher", "text=", "busy=0", "ramp",
                 "title=Quick step", "title=Unpacking launcher", "busy=1", "text=", "progress=100",
                 "message=Orvanta updater: a message", "end-window"},
                false);
    ASSERT_TRUE(probe.started());
    int status = probe.wait();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(exitedWith(status, 0)) << status;

    Lines titles, progress;
    for (const std::string& line : splitLines(probe.err())) {
        EXPECT_EQ(std::string::npos, line.find('\r')) << line;
        if (line == "Orvanta updater: a message") continue;
        if (line.find(": ") == std::string::npos) {
            titles.push_back(line);
        } else {
            // Named after the title current when it was written.
            progress.push_back(line);
        }
    }
    EXPECT_EQ((Lines{"Downloading launcher", "Quick step", "Unpacking launcher"}), titles);
    // At most one progress line a second, besides the last one at the end.
    EXPECT_LE(progress.size(), 2 + static_cast<size_t>(seconds)) << probe.err();
    for (const std::string& line : progress) {
        bool named = false;
        for (const std::string& title : titles) named = named || line.rfind(title + ": ", 0) == 0;
        EXPECT_TRUE(named) << line;
    }
}

TEST(TerminalWindowTest, LastProgressIsWrittenWhenTheWindowEnds) {
    Probe probe({"window", "show", "title=Downloading runtime", "text=", "busy=0", "ramp",
                 "end-window"},
                false);
    ASSERT_TRUE(probe.started());
    ASSERT_TRUE(exitedWith(probe.wait(), 0));
    Lines lines = splitLines(probe.err());
    ASSERT_GE(lines.size(), 2u) << probe.err();
    EXPECT_EQ("Downloading runtime", lines.front());
    EXPECT_EQ("Downloading runtime: 100% 3.00 / 3.00 MB", lines.back());
}

TEST(TerminalWindowTest, NothingIsDrawnBeforeShow) {
    Probe probe({"window", "title=Downloading launcher", "progress=40", "end-window"}, false);
    ASSERT_TRUE(probe.started());
    ASSERT_TRUE(exitedWith(probe.wait(), 0));
    EXPECT_EQ("", probe.err());
}

TEST(TerminalWindowTest, OnATerminalOneLineIsRedrawnInPlace) {
    Probe probe({"window", "show", "title=Downloading launcher", "busy=0", "progress=50",
                 "text=1.50 / 3.00 MB", "ready", "await-input",
                 "message=Orvanta updater: a message", "ready", "await-input", "end-window"},
                true);
    ASSERT_TRUE(probe.started());
    const std::string frame = "Downloading launcher [############            ]  50%  1.50 / 3.00 MB";
    ASSERT_EQ("ready", probe.readLine());
    // The message comes once the line has been drawn.
    ASSERT_TRUE(probe.waitForErr(frame));
    probe.sendLine();
    ASSERT_EQ("ready", probe.readLine());
    probe.sendLine();
    ASSERT_TRUE(exitedWith(probe.wait(), 0));
    std::string err = probe.err();

    // The terminal turns each line feed into carriage return and line feed.
    const std::string erase = "\r\033[K";
    EXPECT_NE(std::string::npos, err.find(erase + frame)) << err;
    // A line of its own for the message, and the status line drawn again
    // below it.
    EXPECT_NE(std::string::npos, err.find(erase + "Orvanta updater: a message\r\n" + frame)) << err;
    // At the end the last state stays, ended by a line feed.
    ASSERT_GE(err.size(), frame.size() + 2);
    EXPECT_EQ(frame + "\r\n", err.substr(err.size() - frame.size() - 2)) << err;
}

// A terminal the process does not own (started in a session of its own,
// writing to the terminal it inherited) gets nothing drawn; messages still
// reach it.
TEST(TerminalWindowTest, OnATerminalItDoesNotOwnNothingIsDrawn) {
    Probe probe({"window", "show", "title=Downloading launcher", "busy=0", "ramp",
                 "message=Orvanta updater: a message", "end-window"},
                true, false);
    ASSERT_TRUE(probe.started());
    ASSERT_TRUE(exitedWith(probe.wait(), 0));
    EXPECT_EQ("Orvanta updater: a message\r\n", probe.err());
}

TEST(TerminalWindowTest, CallsFromManyThreadsAtOnceDrawWholeLines) {
    for (bool terminal : {false, true}) {
        Probe probe({"window", "hammer", "end-window"}, terminal);
        ASSERT_TRUE(probe.started());
        ASSERT_TRUE(exitedWith(probe.wait(), 0)) << terminal;
        std::string err = probe.err();
        ASSERT_FALSE(err.empty()) << terminal;
        if (terminal) {
            // Frames only, each a whole status line; the last one ends it.
            EXPECT_EQ(0u, err.rfind("\r\033[KStep ", 0)) << err.substr(0, 200);
            EXPECT_EQ("\r\n", err.substr(err.size() - 2));
            continue;
        }
        for (const std::string& line : splitLines(err)) {
            EXPECT_EQ(0u, line.rfind("Step ", 0)) << line;
        }
    }
}

TEST(TerminalWindowTest, StatusLineFitsTheTerminal) {
    TerminalWindow::State state;
    state.title = "Downloading launcher";
    state.text = "1.50 / 3.00 MB \xC3\xBC\xC3\xBC";
    state.percent = 100;
    struct Case {
        int columns;
        std::string expected;
    };
    const std::string full = "Downloading launcher [########################] 100%  1.50 / 3.00 MB "
                             "\xC3\xBC\xC3\xBC";
    const Case cases[] = {
        {0, full},
        {200, full},
        // 20 characters; the two-byte letters count as one each.
        {21, "Downloading launcher"},
        // One column short of the whole line: the last letter goes.
        {static_cast<int>(full.size() - 2), full.substr(0, full.size() - 2)},
        {1, "D"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, TerminalWindow::statusLine(state, 0, c.columns)) << c.columns;
    }
    state.indeterminate = true;
    state.text = "";
    EXPECT_EQ("Downloading launcher [====                    ]",
              TerminalWindow::statusLine(state, 0, 80));
    EXPECT_EQ("Downloading launcher [                    ====]",
              TerminalWindow::statusLine(state, 20, 80));
    EXPECT_EQ("Downloading launcher [ ====                   ]",
              TerminalWindow::statusLine(state, 39, 80));
}

TEST(TerminalWindowTest, InterruptRunsTheCloseActionOnTheWindowsThread) {
    for (bool terminal : {false, true}) {
        Probe probe({"window", "show", "title=Downloading launcher", "close-action", "ready",
                     "await-close", "end-window"},
                    terminal);
        ASSERT_TRUE(probe.started());
        ASSERT_EQ("ready", probe.readLine()) << terminal;
        probe.interrupt();
        EXPECT_EQ("closed", probe.readLine()) << terminal;
        EXPECT_TRUE(exitedWith(probe.wait(), 0)) << terminal;
    }
}

// SIGINT is caught only while a window exists; without a close action an
// interrupt changes nothing.
TEST(TerminalWindowTest, InterruptOutsideTheWindowsLifeEndsTheProcess) {
    struct Case {
        const char* what;
        Lines steps;
        bool survives;
    };
    const Case cases[] = {
        {"before the window", {"ready", "await-input", "window", "end-window"}, false},
        {"after the window", {"window", "end-window", "ready", "await-input"}, false},
        {"window without action", {"window", "ready", "await-input", "end-window"}, true},
    };
    for (const Case& c : cases) {
        Probe probe(c.steps, false);
        ASSERT_TRUE(probe.started());
        ASSERT_EQ("ready", probe.readLine()) << c.what;
        probe.interrupt();
        if (c.survives) {
            // The interrupt has been taken once the line is read: the
            // handler runs before the probe returns to its read.
            probe.sendLine();
            EXPECT_TRUE(exitedWith(probe.wait(), 0)) << c.what;
        } else {
            EXPECT_TRUE(killedBy(probe.wait(), SIGINT)) << c.what;
        }
    }
}

}  // namespace
