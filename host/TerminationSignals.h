#pragma once

namespace host {

// Turns SIGINT and SIGTERM into a number a long-running command polls, so
// that it can stop at its next step, remove what it made and end. While
// the object lives, the handler only stores the signal's number; the
// destructor gives both signals back their earlier dispositions. At most
// one is active per process; a second stays inactive. received() may be
// called from any thread.
class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    bool active() const { return mActive; }
    // The first signal that arrived, 0 while none has.
    int received() const;
    // Gives the signal back its earlier disposition and sends it to this
    // process again, so that the process ends as the signal would have
    // ended it (its parent sees the signal). Returns only when that
    // disposition does not end the process.
    void endBySignal(int signal);

private:
    // Gives both signals back their earlier dispositions; the watch ends.
    void restore();

    bool mActive = false;
};

}  // namespace host
