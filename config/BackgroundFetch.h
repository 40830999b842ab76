#pragma once

#include <functional>
#include <string>
#include <thread>

#include "config/ManifestFetchLimits.h"
#include "http/HTTPAbortHandle.h"
#include "http/HTTPRequest.h"

// Fetches one small document on a thread of its own while the caller goes
// on (the manifest's signature while the manifest itself is fetched). The
// body stays in memory. wait() may be called once, from the thread that made
// the object; the destructor aborts a fetch still running and waits for it.
class BackgroundFetch {
public:
    // afterFetch, when given, runs on the fetch's thread once the fetch has
    // ended (work that the waiting caller would need next).
    BackgroundFetch(const std::string& url, const ManifestFetchLimits& limits,
                    std::function<void()> afterFetch = {});
    ~BackgroundFetch();
    BackgroundFetch(const BackgroundFetch&) = delete;
    BackgroundFetch& operator=(const BackgroundFetch&) = delete;

    // Waits for the end of the fetch. True, with the body, when a finished
    // answer below 400 arrived; else false, with why in error.
    bool wait(std::string& body, std::string& error);
    // The answer, once wait() has returned.
    const HTTPResponse& response() const { return mRequest.getResponse(); }

private:
    HTTPRequest mRequest;
    // Ends the fetch from the destructor, also one that has not begun yet.
    HTTPAbortHandle mAbort;
    std::thread mThread;
};
