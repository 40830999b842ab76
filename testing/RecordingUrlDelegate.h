/*
 * Turns each delegate callback into a line of text with its thread, so that a test can compare the
 * whole course of a connection. The connection's callbacks write and the test's thread reads, both
 * under one mutex, and readers get copies. Finishing or failing marks the end, which waitForEnd()
 * blocks on.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/UrlConnection.h"

namespace testing_support {

// How long waitForEnd() waits.
constexpr std::chrono::seconds kUrlEventWait(20);

// A connection's delegate that keeps every event in order, with the
// thread it came on, for tests of connections. Thread-safe.
class RecordingDelegate : public host::UrlConnectionDelegate {
public:
    struct Event {
        std::string what;  // "response 200 2500", "data 1000", "finished", "failed -1001"
        std::thread::id thread;
    };

    void didReceiveResponse(int statusCode, long long expectedContentLength) override {
        add("response " + std::to_string(statusCode) + " " + std::to_string(expectedContentLength), false);
    }
    // Two calls of 1000 bytes and one of 500 leave three data events and a body of 2500 bytes.
    void didReceiveData(const char* bytes, size_t length) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mBody.append(bytes, length);
        }
        // The lock above is released first, because add() takes the same mutex and it is not
        // recursive.
        add("data " + std::to_string(length), false);
        // Called without the lock and after the event is stored, so the callback may use events()
        // or body() and finds this data there.
        if (onData) onData();
    }
    void didFinishLoading() override { add("finished", true); }
    void didFailWithError(const host::UrlFailure& failure) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Stored before add() marks the end, so a test woken by waitForEnd() finds the error
            // in failure().
            mFailure = failure;
        }
        add("failed " + std::to_string(failure.code), true);
    }
    void didStayBelowSpeedFloor(unsigned int seconds) override {
        add("slow " + std::to_string(seconds), false);
    }
    host::UrlFailure failure() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mFailure;
    }

    bool waitForEnd() {
        std::unique_lock<std::mutex> lock(mMutex);
        // The condition covers an end that came before the wait began; false means that the time
        // ran out.
        return mChanged.wait_for(lock, kUrlEventWait, [this] { return mEnded; });
    }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }
    std::string last() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents.empty() ? "" : mEvents.back().what;
    }
    std::string body() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mBody;
    }

    std::function<void()> onData;  // set before start()

private:
    void add(const std::string& what, bool end) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back({what, std::this_thread::get_id()});
        // Once set it stays set, whatever events follow.
        mEnded = mEnded || end;
        mChanged.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Event> mEvents;  // guarded by mMutex
    std::string mBody;           // guarded by mMutex
    host::UrlFailure mFailure;   // guarded by mMutex
    bool mEnded = false;         // guarded by mMutex
};

}  // namespace testing_support
