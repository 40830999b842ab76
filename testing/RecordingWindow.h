#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tasks/Window.h"

namespace testing_support {

// A progress window that records every call, in order, as text such as
// "setTitle(Downloading runtime)", "setProgress(100)",
// "setIndeterminate(true)" or "show()". Safe to call from any thread, like a
// real window. setOnClose is not virtual and so is not recorded; close()
// plays the user closing the window and runs the stored action.
class RecordingWindow : public Window {
public:
    explicit RecordingWindow(Platform* platform = nullptr) : Window(platform) {}

    void setProgress(int percent) override { record("setProgress(" + std::to_string(percent) + ")"); }
    void setTitle(std::string title) override { record("setTitle(" + title + ")"); }
    void setText(std::string text) override { record("setText(" + text + ")"); }
    void show() override { record("show()"); }
    void setIndeterminate(bool indeterminate) override {
        record(std::string("setIndeterminate(") + (indeterminate ? "true" : "false") + ")");
    }

    // Runs the stored close action, as a user closing the window would;
    // false when none is stored.
    bool close() { return runCloseAction(); }

    // Blocks until call has been recorded (at any time, also before this
    // wait began) or the timeout has passed; true when it was recorded.
    bool waitForCall(const std::string& call, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mRecorded.wait_for(lock, timeout, [&] {
            return std::find(mCalls.begin(), mCalls.end(), call) != mCalls.end();
        });
    }

    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.clear();
    }

private:
    void record(std::string call) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mCalls.push_back(std::move(call));
        }
        mRecorded.notify_all();
    }

    mutable std::mutex mMutex;
    std::condition_variable mRecorded;
    std::vector<std::string> mCalls;  // guarded by mMutex
};

}  // namespace testing_support
