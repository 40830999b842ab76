/*
 * Keeps one process-wide watch on SIGINT and SIGTERM: the constructor claims it through an atomic
 * flag and installs the handler, and restore() puts the saved dispositions back before it frees
 * the claim for a later object.
 */
#include "host/TerminationSignals.h"

#include <atomic>
#include <csignal>

namespace host {

namespace {

// What a signal handler can reach: whether a watch is active, and the
// first signal it caught.
std::atomic<bool> gWatching{false};
volatile std::sig_atomic_t gReceived = 0;
struct sigaction gPreviousInterrupt;
struct sigaction gPreviousTerminate;

void onSignal(int signal) {
    if (gReceived == 0) gReceived = signal;
}

}  // namespace

TerminationSignals::TerminationSignals() {
    bool expected = false;
    // The loser of this exchange returns with mActive false, so its destructor leaves the winner's
    // handlers in place.
    if (!gWatching.compare_exchange_strong(expected, true)) return;
    gReceived = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &action, &gPreviousInterrupt) != 0) {
        gWatching.store(false);
        return;
    }
    if (sigaction(SIGTERM, &action, &gPreviousTerminate) != 0) {
        sigaction(SIGINT, &gPreviousInterrupt, nullptr);
        gWatching.store(false);
        return;
    }
    mActive = true;
}

TerminationSignals::~TerminationSignals() { restore(); }

void TerminationSignals::restore() {
    if (!mActive) return;
    sigaction(SIGINT, &gPreviousInterrupt, nullptr);
    sigaction(SIGTERM, &gPreviousTerminate, nullptr);
    gWatching.store(false);
    mActive = false;
}

int TerminationSignals::received() const { return mActive ? static_cast<int>(gReceived) : 0; }

void TerminationSignals::endBySignal(int signal) {
    // Must come first: with onSignal still installed, raise() would only record the signal and the
    // process would go on.
    restore();
    std::raise(signal);
}

}  // namespace host
