/*
 * Counts the points a process passes and, as the environment asks, writes each to a trace or
 * raises a signal at a chosen one. Without ORVANTA_FAULT_INJECTION the same functions are compiled
 * as constant stubs, so callers need no conditional code.
 */
#include "host/FaultInjection.h"

#ifdef ORVANTA_FAULT_INJECTION
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#endif

namespace host {

#ifdef ORVANTA_FAULT_INJECTION

namespace {

// Points passed by this process so far.
std::atomic<long> gPointsPassed{0};

// Tracing is best effort: a failed open or write is ignored and does not disturb the caller.
// O_APPEND puts each line at the current end of the file, also when several processes share it.
void appendTrace(const char* file, long number, const char* what) {
    int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string line = std::to_string(number) + " " + what + "\n";
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

}  // namespace

void faultPoint(const char* what) {
    // The atomic increment gives each caller its own number, starting at 1.
    long number = ++gPointsPassed;
    // The trace is written before any signal, so the point where the process ends is in the file.
    if (const char* trace = std::getenv("ORVANTA_FAULT_TRACE"); trace != nullptr && *trace != '\0')
        appendTrace(trace, number, what);
    const char* step = std::getenv("ORVANTA_FAULT_STEP");
    // Text that is not a number reads as 0, which matches no point.
    if (step == nullptr || std::atol(step) != number) return;
    const char* signalName = std::getenv("ORVANTA_FAULT_SIGNAL");
    if (signalName != nullptr && std::strcmp(signalName, "STOP") == 0) {
        // Execution goes on from here after SIGCONT, so the step that follows still runs.
        raise(SIGSTOP);
        return;
    }
    bool term = signalName != nullptr && std::strcmp(signalName, "TERM") == 0;
    raise(term ? SIGTERM : SIGKILL);
}

long faultPointsPassed() {
    return gPointsPassed.load();
}

bool exchangeUnsupportedForTest() {
    const char* value = std::getenv("ORVANTA_FAULT_NO_EXCHANGE");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool rebuildMismatchForcedForTest() {
    const char* value = std::getenv("ORVANTA_FAULT_REBUILD_MISMATCH");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool faultInjectionBuilt() {
    return true;
}

#else

void faultPoint(const char* what) {
    (void)what;
}

long faultPointsPassed() {
    return 0;
}

bool exchangeUnsupportedForTest() {
    return false;
}

bool rebuildMismatchForcedForTest() {
    return false;
}

bool faultInjectionBuilt() {
    return false;
}

#endif

}  // namespace host
