/*
 * Runs one HTTP request on its own thread, which the constructor starts only after the request's
 * limits are set. Its outcome is read after a join, so the request needs no lock.
 */
#include "config/BackgroundFetch.h"

#include <utility>

BackgroundFetch::BackgroundFetch(const std::string& url, const ManifestFetchLimits& limits,
                                 std::function<void()> afterFetch)
    : mRequest(url) {
    mRequest.setNumberOfDownloadTries(limits.tries);
    mRequest.setConnectTimeOut(limits.connectMs);
    mRequest.setTryTimeOut(limits.tryMs);
    mThread = std::thread([this, afterFetch = std::move(afterFetch)] {
        // An abort that came first makes this fail; neither the request nor afterFetch runs then.
        if (!mAbort.attach(mRequest)) return;
        mRequest.send();
        mAbort.detach();
        if (afterFetch) afterFetch();
    });
}

BackgroundFetch::~BackgroundFetch() {
    // After wait() the thread is already joined and there is nothing left to abort.
    if (mThread.joinable()) {
        mAbort.abort();
        mThread.join();
    }
}

bool BackgroundFetch::wait(std::string& body, std::string& error) {
    if (mThread.joinable()) mThread.join();
    const HTTPResponse& response = mRequest.getResponse();
    if (response.getStatus() != HTTPResponse::Finished) {
        error = mRequest.getURL() + ": " + response.describe();
        return false;
    }
    if (response.getResponseCode() >= 400) {
        error = mRequest.getURL() + ": HTTP status " + std::to_string(response.getResponseCode());
        return false;
    }
    body = response.getBody();
    return true;
}
