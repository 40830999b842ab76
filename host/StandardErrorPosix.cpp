/*
 * Keeps one status text per process and writes around it under a single lock. A message erases the
 * text on screen, prints itself and draws the text again, while showing or ending the status
 * changes the screen and the remembered text together. The questions about the terminal use none
 * of that state.
 */
#include "host/StandardError.h"

#include <cerrno>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

namespace host {

namespace {

// Standard error is one per process, and so is what it shows: the status
// line on screen is shared by every writer.
struct StatusLine {
    std::mutex mutex;
    std::string text;  // guarded by mutex; empty: none shown
};

// Built on the first call, which the language makes safe when several threads arrive at once.
StatusLine& statusLine() {
    static StatusLine line;
    return line;
}

const char* const kEraseLine = "\r\033[K";

void writeAll(const std::string& text) {
    std::string::size_type written = 0;
    while (written < text.size()) {
        ssize_t result = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        // A signal came before any byte was written: the same rest is tried again.
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) return;
        // A write may take only part of the text; the next round starts after that part.
        written += static_cast<std::string::size_type>(result);
    }
}

}  // namespace

void writeLineToStandardError(const std::string& line) {
    StatusLine& status = statusLine();
    std::lock_guard<std::mutex> lock(status.mutex);
    if (status.text.empty()) {
        writeAll(line + "\n");
    } else {
        writeAll(kEraseLine + line + "\n" + status.text);
    }
}

void showStandardErrorStatusLine(const std::string& text) {
    StatusLine& status = statusLine();
    std::lock_guard<std::mutex> lock(status.mutex);
    // Nothing shown and nothing to draw: not even the erase sequence is written.
    if (text.empty() && status.text.empty()) return;
    writeAll(kEraseLine + text);
    status.text = text;
}

void keepStandardErrorStatusLine() {
    StatusLine& status = statusLine();
    std::lock_guard<std::mutex> lock(status.mutex);
    if (status.text.empty()) return;
    writeAll("\n");
    status.text.clear();
}

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool standardErrorIsOwnTerminal() {
    if (!standardErrorIsTerminal()) return false;
    // Not this process's controlling terminal: -1 (ENOTTY).
    const pid_t foreground = tcgetpgrp(STDERR_FILENO);
    return foreground >= 0 && foreground == getpgrp();
}

int standardErrorColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    // A terminal that was never given a size reports 0 here, which callers read as unknown too.
    return size.ws_col;
}

}  // namespace host
