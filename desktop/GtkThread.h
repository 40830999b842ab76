#pragma once

#include <functional>
#include <memory>
#include <thread>

typedef struct _GMainLoop GMainLoop;

// The one thread of the process that calls GTK. GTK may be used from a
// single thread only, and the message dialog and the progress window share
// it, so there is one per process: started by the first instance() call,
// which opens the display connection on it, and kept until the process
// ends, when it leaves its main loop and is joined. Thread-safe.
class GtkThread {
public:
    // The running thread; null when GTK could not open the display (every
    // later call then answers null as well).
    static GtkThread* instance();

    ~GtkThread();
    GtkThread(const GtkThread&) = delete;
    GtkThread& operator=(const GtkThread&) = delete;

    // Queues the job for the GTK thread and returns at once. Jobs run in the
    // order they were posted.
    void post(std::function<void()> job);
    // Runs the job on the GTK thread and returns when it has returned; on
    // the GTK thread itself it runs the job directly.
    void call(const std::function<void()>& job);
    bool isCurrent() const;

private:
    GtkThread() = default;
    // Starts the thread; false when the display could not be opened.
    bool start();

    std::thread mThread;
    GMainLoop* mLoop = nullptr;  // set before start() returns true, then fixed
};
