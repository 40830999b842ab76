#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

typedef struct _GMainLoop GMainLoop;

// The one thread of the process that calls GTK. GTK may be used from a
// single thread only, and the message dialog and the progress window share
// it, so there is one per process: started by the first instance() call,
// which opens the display connection on it, and kept until the process
// ends, when it leaves its main loop and is joined. Thread-safe.
//
// Losing the display (the X server ends, the session closes) must not end
// the process, which may be in the middle of an installation: the GTK
// thread then stops for good, every wait on it returns, and the module
// draws nothing more (instance() answers null). Jobs posted after that
// never run.
class GtkThread {
public:
    // The running thread; null when GTK could not open the display within
    // ten seconds (every later call then answers null as well) or the
    // display has been lost.
    static GtkThread* instance();

    ~GtkThread();
    GtkThread(const GtkThread&) = delete;
    GtkThread& operator=(const GtkThread&) = delete;

    // Queues the job for the GTK thread and returns at once. Jobs run in the
    // order they were posted.
    void post(std::function<void()> job);
    // Runs the job on the GTK thread and returns when it has returned (true)
    // or the display has been lost (false); on the GTK thread itself it runs
    // the job directly.
    bool call(const std::function<void()>& job);
    bool isCurrent() const;

    // For waits on the GTK thread's work: change() runs under the thread's
    // lock, then every waiter wakes.
    void notify(const std::function<void()>& change);
    // Waits until ready() (checked under the lock) or the display has been
    // lost; ready()'s last answer.
    bool waitUntil(const std::function<bool()>& ready);

    // The connection to the display is lost (GTK thread, which then stops).
    void displayLost();

private:
    enum class Start { Opened, Failed, Stalled };

    GtkThread() = default;
    // Starts the thread and opens the display on it.
    Start start();
    bool lost() const { return mLost.load(); }

    std::thread mThread;
    GMainLoop* mLoop = nullptr;  // set by the GTK thread before it reports Opened, then fixed
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::atomic<bool> mLost{false};  // changed under mMutex
};
