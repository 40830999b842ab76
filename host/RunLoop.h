#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace host {

// The event loop of the thread that calls run(): it performs the sources
// that other threads signal, one at a time on that thread, until stop() is
// called. stop() and signal() may be called from any thread; a stop that
// arrives before run() has begun is kept, so run() then returns at once.
// After run() has returned the loop stays stopped. One thread runs it.
class RunLoop {
public:
    using Perform = void (*)(void* info);

    RunLoop() = default;
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Adds a source whose perform callback gets info; returns its index
    // for signal().
    std::size_t addSource(Perform perform, void* info);
    // Asks the loop to perform the source once; an unknown index is ignored.
    void signal(std::size_t source);

    void run();
    void stop();

private:
    struct Source {
        Perform perform;
        void* info;
        bool signalled;
    };

    std::mutex mMutex;
    std::condition_variable mWake;
    // Guarded by mMutex:
    std::vector<Source> mSources;
    bool mStopped = false;
};

}  // namespace host
