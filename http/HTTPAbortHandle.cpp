#include "http/HTTPAbortHandle.h"

#include "http/HTTPRequest.h"

void HTTPAbortHandle::abort() {
    // Under the lock: the fetching thread detaches under it before its
    // request ends, so the request is alive here.
    std::lock_guard<std::mutex> lock(mMutex);
    mAborted = true;
    if (mRequest != nullptr) mRequest->abort();
    mAbortedChanged.notify_all();
}

bool HTTPAbortHandle::waitFor(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mMutex);
    return !mAbortedChanged.wait_for(lock, duration, [this] { return mAborted; });
}

bool HTTPAbortHandle::aborted() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAborted;
}

bool HTTPAbortHandle::attach(HTTPRequest& request) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mAborted) return false;
    mRequest = &request;
    return true;
}

void HTTPAbortHandle::detach() {
    std::lock_guard<std::mutex> lock(mMutex);
    mRequest = nullptr;
}
