#include "host/InterruptWatch.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace host {

namespace {

// The write end of the active watch's pipe, read by the handler; -1 when
// no watch is active. A signal handler can reach nothing else.
std::atomic<int> gInterruptPipe{-1};
struct sigaction gPreviousAction;

void onInterrupt(int) {
    int savedErrno = errno;
    int fd = gInterruptPipe.load();
    if (fd >= 0) {
        char byte = 'i';
        ssize_t ignored = ::write(fd, &byte, 1);
        (void)ignored;
    }
    errno = savedErrno;
}

bool makePipe(int& readEnd, int& writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    readEnd = fds[0];
    writeEnd = fds[1];
    return true;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what is waiting in the pipe; true when there was anything.
bool drain(int fd) {
    bool any = false;
    char buffer[64];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            any = true;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return any;
    }
}

}  // namespace

InterruptWatch::InterruptWatch() {
    if (!makePipe(mWakeRead, mWakeWrite)) return;
    if (!makePipe(mInterruptRead, mInterruptWrite)) return;
    int expected = -1;
    if (!gInterruptPipe.compare_exchange_strong(expected, mInterruptWrite)) return;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &action, &gPreviousAction) != 0) {
        gInterruptPipe.store(-1);
        return;
    }
    mActive = true;
}

InterruptWatch::~InterruptWatch() {
    if (mActive) {
        sigaction(SIGINT, &gPreviousAction, nullptr);
        gInterruptPipe.store(-1);
    }
    closeFd(mInterruptRead);
    closeFd(mInterruptWrite);
    closeFd(mWakeRead);
    closeFd(mWakeWrite);
}

InterruptWatch::Event InterruptWatch::wait(int timeoutMs) {
    pollfd fds[2] = {{mInterruptRead, POLLIN, 0}, {mWakeRead, POLLIN, 0}};
    int count = mInterruptRead >= 0 ? 2 : 1;
    pollfd* first = mInterruptRead >= 0 ? &fds[0] : &fds[1];
    if (mWakeRead < 0) return Event::TimedOut;
    while (true) {
        int ready = ::poll(first, static_cast<nfds_t>(count), timeoutMs < 0 ? -1 : timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return Event::TimedOut;
        break;
    }
    bool interrupted = mInterruptRead >= 0 && drain(mInterruptRead);
    bool woken = drain(mWakeRead);
    if (interrupted) {
        // A wake that came with it is still owed; it costs one redraw.
        if (woken) wake();
        return Event::Interrupted;
    }
    return woken ? Event::Woken : Event::TimedOut;
}

void InterruptWatch::wake() {
    if (mWakeWrite < 0) return;
    char byte = 'w';
    while (::write(mWakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
    // A full pipe (EAGAIN) already holds a wake.
}

}  // namespace host
