#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

class Platform;

// The updater's progress window. Every operation returns at once and may be
// called from any thread (downloads report progress from the HTTP thread);
// a concrete window hands the change over to its drawing thread.
//
// The close action is guarded here, so that no concrete window can get it
// wrong: a concrete window calls runCloseAction() from its own thread when
// the user closes it; setOnClose() waits for an action in flight before it
// replaces it, so once setOnClose() has returned the old action will never
// run again. Tasks clear their action with setOnClose({}) when their run
// ends. The close action must not call setOnClose(), and setOnClose() must
// not be called on the thread that runs the action.
class Window {
public:
    explicit Window(Platform* platform) : mPlatform(platform) {}
    virtual ~Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    virtual void setProgress(int percent) = 0;
    virtual void setTitle(std::string title) = 0;
    // The empty string clears the detail line.
    virtual void setText(std::string text) = 0;
    virtual void show() = 0;
    virtual void setIndeterminate(bool indeterminate) { (void)indeterminate; }

    // Replaces the stored close action; an empty action clears it. Waits
    // for a running action to return first.
    void setOnClose(std::function<void()> onClose) {
        std::function<void()> replaced;
        {
            std::unique_lock<std::mutex> lock(mCloseMutex);
            mCloseIdle.wait(lock, [this] { return !mCloseRunning; });
            replaced = std::exchange(mOnClose, std::move(onClose));
        }
        // The old action (and what it captured) ends outside the lock.
    }

    bool hasCloseAction() const {
        std::lock_guard<std::mutex> lock(mCloseMutex);
        return static_cast<bool>(mOnClose);
    }

protected:
    // The user closed the window: runs the stored action, without the lock
    // held, and returns whether there was one. A close while an action is
    // already running does nothing.
    bool runCloseAction() {
        std::unique_lock<std::mutex> lock(mCloseMutex);
        if (!mOnClose || mCloseRunning) return false;
        mCloseRunning = true;
        lock.unlock();
        // setOnClose() waits while mCloseRunning, so mOnClose stays put.
        mOnClose();
        lock.lock();
        mCloseRunning = false;
        mCloseIdle.notify_all();
        return true;
    }

    Platform* mPlatform;

private:
    mutable std::mutex mCloseMutex;
    std::condition_variable mCloseIdle;
    std::function<void()> mOnClose;  // guarded by mCloseMutex
    bool mCloseRunning = false;      // guarded by mCloseMutex
};
