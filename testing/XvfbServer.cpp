/*
 * Starts an Xvfb server as a child process and works on its windows through shell commands and
 * Xlib. The constructor reads the display number from a pipe, and available() holds only once both
 * that number and the process id are set. The window methods that call X tools go through
 * capture(), which puts the display in the command's environment and hands back its output through
 * a file in mDir. Window ids travel between these methods as the text the tools print, and each
 * call is a separate, short-lived client of the server.
 */
#include "testing/XvfbServer.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testing_support {

namespace {

const char* const kXvfb = "/usr/bin/Xvfb";
constexpr int kStartMilliseconds = 15000;

// Makes text one word for the shell. Nothing is special between single quotes except the quote
// itself, so that one closes the quoting, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

XvfbServer::XvfbServer() {
    if (access(kXvfb, X_OK) != 0) {
        mReason = "Xvfb is not installed (scripts/install-deps.sh installs it)";
        return;
    }
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of programs started later; the copy made at
    // descriptor 3 below is the one meant for Xvfb.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        mReason = "no pipe for Xvfb's display number";
        return;
    }
    const std::string log = mDir.file("xvfb.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Comes after descriptor 1 is opened, so that error messages land in the same log, which
    // reason() quotes when the start fails.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    // -displayfd 3 lets Xvfb choose a free display and write its number to descriptor 3. -noreset
    // keeps the server from resetting when its last client leaves, which happens after nearly
    // every tool call here.
    std::vector<std::string> args = {kXvfb, "-displayfd", "3", "-nolisten", "tcp",
                                     "-screen", "0", "1024x768x24", "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // PATH is the whole environment of the server, so nothing set for the test process reaches it.
    std::string path = "PATH=/usr/bin:/bin";
    char* envp[] = {path.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, kXvfb, &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end: while it stayed open, an Xvfb that dies early would
    // cause no end of file, and the loop below would sit out the full wait.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        mReason = "Xvfb could not be started";
        return;
    }
    // Set before the display number is known, so that the destructor also ends and reaps a server
    // that never reported one.
    mPid = pid;

    // Xvfb writes the display number and a line end once it accepts clients.
    std::string number;
    pollfd p{pipeFds[0], POLLIN, 0};
    // The number may arrive in pieces, so reading goes on to the line end. The 15 seconds apply to
    // each wait, not to the whole loop. Reading "99" and a line end gives the display ":99".
    while (number.find('\n') == std::string::npos && poll(&p, 1, kStartMilliseconds) > 0) {
        char buffer[16];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        number.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    number = trimmed(number);
    if (number.empty()) {
        mReason = "Xvfb did not start: " + readFile(log);
        return;
    }
    mDisplay = ":" + number;
}

XvfbServer::~XvfbServer() { stop(); }

// Waits for the process after the signal, so no zombie stays behind. Resetting mPid makes a second
// call, such as the destructor's, do nothing and turns available() false, while display() keeps
// the old name.
void XvfbServer::stop() {
    if (mPid <= 0) return;
    kill(mPid, SIGTERM);
    int status = 0;
    // A signal to the test process can interrupt the wait; only that case is tried again.
    while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
    mPid = -1;
}

std::string XvfbServer::unusedDisplay() {
    // Only looks and reserves nothing. A socket or a lock file alone is enough to pass a number
    // over: with either one for 987, the answer is ":988" if that is free.
    for (int n = 987;; ++n) {
        const std::string number = std::to_string(n);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) &&
            !std::filesystem::exists("/tmp/.X" + number + "-lock"))
            return ":" + number;
    }
}

// The DISPLAY prefix and the redirections belong to a single simple command, so command must not
// be a list or a pipeline. Each call overwrites the same capture.txt, and error output is dropped;
// callers that must tell failure from empty output pass status.
std::string XvfbServer::capture(const std::string& command, int* status) const {
    const std::string out = mDir.file("capture.txt");
    const int result = runCommand("DISPLAY=" + mDisplay + " " + command + " > " + quoted(out) +
                                  " 2>/dev/null");
    if (status != nullptr) *status = result;
    return readFile(out);
}

std::string XvfbServer::findWindow(const std::string& name, std::chrono::seconds timeout) const {
    // xdotool's own --sync looks only twice a second; this looks more often.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const std::vector<std::string> ids = windowsNamed(name);
        if (!ids.empty()) return ids.front();
        // Checked after the search, so even a timeout of zero looks once.
        if (std::chrono::steady_clock::now() >= deadline) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> XvfbServer::windowsNamed(const std::string& name) const {
    std::vector<std::string> ids;
    // The anchors keep a search for "Update" from also finding "Update failed".
    const std::string found = capture("xdotool search --onlyvisible --name " + quoted("^" + name + "$"));
    size_t start = 0;
    // Cuts the output into lines and skips empty ones. For two lines "123" and "456", start goes
    // 0, 4, 8 and ends the loop at the size, 8; a last line without a line end counts too.
    while (start < found.size()) {
        size_t end = found.find('\n', start);
        if (end == std::string::npos) end = found.size();
        if (end > start) ids.push_back(found.substr(start, end - start));
        start = end + 1;
    }
    return ids;
}

std::string XvfbServer::windowName(const std::string& id) const {
    return trimmed(capture("xdotool getwindowname " + quoted(id)));
}

bool XvfbServer::isViewable(const std::string& id) const {
    // A window that is gone gives no such line in the output, so it counts as not viewable.
    return capture("xwininfo -id " + quoted(id)).find("Map State: IsViewable") != std::string::npos;
}

bool XvfbServer::pressKey(const std::string& id, const std::string& key) const {
    int status = -1;
    // --sync waits until the window has the focus, so the key cannot go elsewhere before that. The
    // timeout ends a wait for a focus that never comes, with a status other than 0.
    capture("timeout 10 xdotool windowfocus --sync " + quoted(id) + " key " + quoted(key), &status);
    return status == 0;
}

bool XvfbServer::requestClose(const std::string& id) const {
    Display* display = XOpenDisplay(mDisplay.c_str());
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    // Base 0 accepts decimal ids, as xdotool prints them, as well as hexadecimal ones with 0x.
    event.xclient.window = static_cast<Window>(std::strtoul(id.c_str(), nullptr, 0));
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. The result tells only that the event was sent, not that the window closed.
    const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    // Makes sure the server has handled the request before the connection goes away.
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
}

bool XvfbServer::screenshot(const std::string& id, const std::string& path,
                            std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = -1;
        // The "png:" prefix fixes the format whatever extension path has.
        capture("import -window " + quoted(id) + " " + quoted("png:" + path), &status);
        if (status != 0) return false;
        if (inspectPicture(path).colours > 1 || std::chrono::steady_clock::now() >= deadline) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

PictureFacts inspectPicture(const std::string& path) {
    PictureFacts facts;
    TempDir dir;
    const std::string out = dir.file("identify.txt");
    if (runCommand("identify -format '%w %h %k' " + quoted(path) + " > " + quoted(out) + " 2>/dev/null") != 0)
        return facts;
    // identify prints, for example, "1024 768 5". If fewer than three numbers are read, a fresh
    // object is returned, so that no half-filled facts get out.
    if (std::sscanf(readFile(out).c_str(), "%d %d %ld", &facts.width, &facts.height, &facts.colours) != 3)
        return PictureFacts{};
    return facts;
}

}  // namespace testing_support
