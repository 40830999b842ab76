#pragma once

namespace host {

// Turns interrupts (SIGINT, Ctrl-C on a terminal) into events one thread
// waits for. While a watch is active an interrupt no longer ends the
// process: the handler only writes a byte to a pipe, and wait() reports it
// on the waiting thread, so nothing but that write runs inside the
// handler. The destructor gives SIGINT back the disposition it had before.
// At most one watch is active per process; a second one stays inactive.
// wait() is called from one thread at a time; wake() from any thread.
class InterruptWatch {
public:
    enum class Event { Interrupted, Woken, TimedOut };

    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // False when the pipes or the handler could not be set up, or another
    // watch is active; wait() then reports only wakes and time-outs.
    bool active() const { return mActive; }

    // Blocks until an interrupt arrives, wake() is called or the time
    // (milliseconds; negative: no limit) has passed. Interrupts and wakes
    // that arrived before the call are reported at once; several that
    // arrived together are reported as one, an interrupt before a wake.
    Event wait(int timeoutMs);

    // Makes a waiting (or the next) wait() return Woken.
    void wake();

private:
    bool mActive = false;
    int mInterruptRead = -1;
    int mInterruptWrite = -1;
    int mWakeRead = -1;
    int mWakeWrite = -1;
};

}  // namespace host
