#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class HTTPRequest;

// Lets one thread end a fetch that another thread runs inside a call it
// cannot reach (a window's close action ending a manifest fetch): the
// fetching thread attaches its request while send() blocks; abort() ends
// the attached request and makes every later attach fail. Thread-safe;
// must outlive the attached requests.
class HTTPAbortHandle {
public:
    HTTPAbortHandle() = default;
    HTTPAbortHandle(const HTTPAbortHandle&) = delete;
    HTTPAbortHandle& operator=(const HTTPAbortHandle&) = delete;

    void abort();
    bool aborted() const;
    // Makes request the one abort() ends; false, and nothing attached, once
    // aborted.
    bool attach(HTTPRequest& request);
    // Before the attached request ends.
    void detach();
    // Waits that long unless aborted first (or before); false when aborted.
    bool waitFor(std::chrono::milliseconds duration);

private:
    mutable std::mutex mMutex;
    std::condition_variable mAbortedChanged;
    bool mAborted = false;            // guarded by mMutex
    HTTPRequest* mRequest = nullptr;  // guarded by mMutex; not owned
};
