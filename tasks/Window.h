#pragma once

#include <functional>
#include <string>
#include <utility>

class Platform;

// The updater's progress window. Every operation returns at once and may be
// called from any thread (downloads report progress from the HTTP thread);
// a concrete window hands the change over to its drawing thread. The close
// action runs on the window's own thread when the user closes it.
class Window {
public:
    explicit Window(Platform* platform) : mPlatform(platform) {}
    virtual ~Window() = default;

    virtual void setProgress(int percent) = 0;
    virtual void setTitle(std::string title) = 0;
    // The empty string clears the detail line.
    virtual void setText(std::string text) = 0;
    virtual void show() = 0;
    virtual void setIndeterminate(bool indeterminate) { (void)indeterminate; }

    // Replaces the stored close action.
    void setOnClose(std::function<void()> onClose) { mOnClose = std::move(onClose); }

protected:
    std::function<void()> mOnClose;
    Platform* mPlatform;
};
