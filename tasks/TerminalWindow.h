#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/InterruptWatch.h"
#include "tasks/Window.h"

// The updater's progress window on standard error, for when no graphical
// one is available. On a terminal the process owns (started from it, in its
// foreground) it is one status line redrawn in place: the title, a progress
// bar (or a moving busy indicator) and the detail line. On a terminal it
// does not own (the updater a launcher started in a session of its own,
// while the shell has the prompt back) it draws nothing. Otherwise it
// writes plain lines: each new title, and the progress at most once a
// second. Nothing is drawn before show().
//
// Every operation returns at once and is safe from any thread; a thread of
// the window's own draws. While the window exists an interrupt (Ctrl-C) is
// the user closing it: the close action runs on that thread. The
// destructor stops the thread, leaves the last state on screen and gives
// SIGINT back its earlier disposition. One window per process.
class TerminalWindow : public Window {
public:
    explicit TerminalWindow(Platform* platform);
    ~TerminalWindow() override;

    void setProgress(int percent) override;
    void setTitle(std::string title) override;
    void setText(std::string text) override;
    void show() override;
    void setIndeterminate(bool indeterminate) override;

    // What the window shows: title, detail line, progress and mode.
    struct State {
        std::string title;
        std::string text;
        int percent = 0;
        bool indeterminate = false;
        bool visible = false;
    };

    // The status line drawn on a terminal: at most columns - 1 characters
    // (columns <= 0: 80), busyStep moving the busy indicator.
    static std::string statusLine(const State& state, unsigned busyStep, int columns);
    // The plain progress line; empty when there is nothing to report (no
    // title yet, or busy without detail line).
    static std::string progressLine(const State& state);

private:
    using Clock = std::chrono::steady_clock;

    template <typename Change>
    void update(Change change);
    void drawLoop();
    // Draws what changed; returns how long the thread may sleep before it
    // must draw again (negative: until something changes).
    int drawInPlace(const State& state);
    int drawPlainLines(const State& state, const std::vector<std::string>& newTitles);
    void finish(const State& state, const std::vector<std::string>& newTitles);

    const bool mInPlace;
    // A terminal that belongs to someone else: nothing is drawn.
    const bool mSilent;
    host::InterruptWatch mWatch;

    std::mutex mMutex;
    State mState;            // guarded by mMutex
    bool mStopping = false;  // guarded by mMutex
    // Titles set since the drawing thread last looked, so that plain lines
    // name every step, also one that passed quickly. Guarded by mMutex.
    std::vector<std::string> mNewTitles;
    std::string mLastTitle;  // guarded by mMutex

    // Owned by the drawing thread:
    std::string mShownLine;
    Clock::time_point mLastFrame{};
    unsigned mBusyStep = 0;
    std::string mPlainProgress;
    Clock::time_point mPlainProgressTime{};
    bool mPlainProgressWritten = false;

    std::thread mThread;  // last: starts when everything above exists
};
