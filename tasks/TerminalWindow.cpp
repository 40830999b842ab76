/*
 * Shows progress on standard error from a thread of its own. The setters change mState under
 * mMutex and wake mWatch; drawLoop() copies the state under the same lock, draws it without the
 * lock and sleeps until the next wake or the timeout its drawing function asked for. Depending on
 * standard error it redraws one status line, writes plain lines at a limited pace or stays silent,
 * and in each mode it still answers an interrupt with the close action. The destructor stops the
 * thread, which shows the last state before it ends.
 */
#include "tasks/TerminalWindow.h"

#include <algorithm>
#include <utility>

#include "host/StandardError.h"

namespace {

const int kBarWidth = 24;
const int kBusyWidth = 4;
// A terminal line is redrawn at most this often; a busy indicator moves
// at this pace.
const std::chrono::milliseconds kFrameInterval(100);
// Plain progress lines are written at most this often.
const std::chrono::milliseconds kPlainInterval(1000);

// The first `count` characters of UTF-8 text (a character is a lead byte
// and its continuation bytes).
std::string firstCharacters(const std::string& text, size_t count) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes have the form 10xxxxxx. For "aéb" and a count of 2 the cut falls at
        // the lead byte of "b", index 3, so the two bytes of "é" stay together.
        bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (lead && characters++ == count) return text.substr(0, i);
    }
    return text;
}

// Control characters would move the cursor or end the line.
std::string printable(std::string text) {
    for (char& c : text) {
        // Where char is signed, bytes of UTF-8 characters are negative and would pass for control
        // characters without this cast.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = ' ';
    }
    return text;
}

int millisecondsUntil(std::chrono::steady_clock::time_point when) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        when - std::chrono::steady_clock::now());
    // The cast drops fractions, so 0.4 ms left becomes 0, and a time already past is negative. At
    // least 1 keeps the result apart from -1, which stands for no timeout.
    return static_cast<int>(std::max<long long>(1, left.count()));
}

}  // namespace

// The thread starts here and uses the other members at once, so the class must declare mThread
// after them, and mInPlace before mSilent, which reads it.
TerminalWindow::TerminalWindow(Platform* platform)
    : Window(platform),
      mInPlace(host::standardErrorIsOwnTerminal()),
      mSilent(!mInPlace && host::standardErrorIsTerminal()),
      mThread([this] { drawLoop(); }) {}

// The wake is needed because the thread may be waiting without a timeout. join() returns after
// finish() has drawn, while the members still exist.
TerminalWindow::~TerminalWindow() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mWatch.wake();
    mThread.join();
}

// The change runs with mMutex held, so it must not call another setter: the mutex is not
// recursive. The wake comes after the unlock, so the woken thread need not wait for it.
template <typename Change>
void TerminalWindow::update(Change change) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        change(mState);
    }
    mWatch.wake();
}

void TerminalWindow::setProgress(int percent) {
    // statusLine() relies on this range for the bar's length and for the padding of the number.
    update([percent](State& s) { s.percent = std::clamp(percent, 0, 100); });
}

void TerminalWindow::setTitle(std::string title) {
    update([this, &title](State& s) {
        s.title = printable(std::move(title));
        // Queued so that titles which follow each other faster than the thread wakes are all
        // written as plain lines. Repeating the current title adds nothing, but "A", "B", "A"
        // gives three entries.
        if (s.title != mLastTitle) mNewTitles.push_back(s.title);
        mLastTitle = s.title;
    });
}

void TerminalWindow::setText(std::string text) {
    update([&text](State& s) { s.text = printable(std::move(text)); });
}

void TerminalWindow::show() {
    update([](State& s) { s.visible = true; });
}

void TerminalWindow::setIndeterminate(bool indeterminate) {
    update([indeterminate](State& s) { s.indeterminate = indeterminate; });
}

std::string TerminalWindow::statusLine(const State& state, unsigned busyStep, int columns) {
    std::string bar(kBarWidth, ' ');
    if (state.indeterminate) {
        // The block travels to the right end and back.
        unsigned span = kBarWidth - kBusyWidth;
        // The span is 20, so a cycle has 40 steps: step 15 is at position 15 on the way out, step
        // 25 at 40 - 25 = 15 on the way back.
        unsigned position = busyStep % (2 * span);
        if (position > span) position = 2 * span - position;
        bar.replace(position, kBusyWidth, std::string(kBusyWidth, '='));
    } else {
        // Rounded down: 50% fills 12 of 24 cells, 99% fills 23, and the full bar is kept for 100%.
        int filled = state.percent * kBarWidth / 100;
        bar.replace(0, static_cast<size_t>(filled), std::string(static_cast<size_t>(filled), '#'));
    }
    std::string line = state.title + " [" + bar + "]";
    if (!state.indeterminate) {
        std::string percent = std::to_string(state.percent) + "%";
        // Pads to five characters, "7%" with three spaces and "100%" with one, so the text behind
        // it does not shift. A longer number would make the unsigned subtraction wrap.
        line += std::string(5 - percent.size(), ' ') + percent;
    }
    if (!state.text.empty()) line += "  " + state.text;
    // An unknown width counts as 80. One column stays free, since a full line could make the
    // terminal wrap and spoil the redraw.
    int width = columns > 0 ? columns : 80;
    return firstCharacters(line, static_cast<size_t>(std::max(1, width - 1)));
}

// An empty result means there is nothing to write. Title "Java", 40 percent and text "3 MB" give
// "Java: 40% 3 MB"; an indeterminate state without text gives "".
std::string TerminalWindow::progressLine(const State& state) {
    if (state.title.empty()) return "";
    std::string line;
    if (!state.indeterminate) line = std::to_string(state.percent) + "%";
    if (!state.text.empty()) line += (line.empty() ? "" : " ") + state.text;
    if (line.empty()) return "";
    return state.title + ": " + line;
}

void TerminalWindow::drawLoop() {
    State state;
    std::vector<std::string> newTitles;
    while (true) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            state = mState;
            // Until show() is called the titles stay in mNewTitles, so those set earlier are still
            // written once the window is visible.
            if (state.visible) {
                newTitles.insert(newTitles.end(), mNewTitles.begin(), mNewTitles.end());
                mNewTitles.clear();
            }
            // Tested after the copy, so that finish() receives the latest state and the titles not
            // yet written.
            if (mStopping) break;
        }
        // Drawing happens outside the lock, so a slow terminal does not hold up the setters.
        int timeout = mSilent   ? -1
                      : mInPlace ? drawInPlace(state)
                                 : drawPlainLines(state, newTitles);
        newTitles.clear();
        if (mWatch.wait(timeout) == host::InterruptWatch::Event::Interrupted) {
            // Runs on this drawing thread, so nothing is drawn until the action returns.
            runCloseAction();
        }
    }
    finish(state, newTitles);
}

int TerminalWindow::drawInPlace(const State& state) {
    if (!state.visible) return -1;
    Clock::time_point now = Clock::now();
    // Too early for a frame: 30 ms after the last one this returns about 70, and the state current
    // by then is drawn, so quick changes merge into one frame.
    if (now - mLastFrame < kFrameInterval) return millisecondsUntil(mLastFrame + kFrameInterval);
    if (state.indeterminate) ++mBusyStep;
    std::string line = statusLine(state, mBusyStep, host::standardErrorColumns());
    if (line != mShownLine) {
        host::showStandardErrorStatusLine(line);
        mShownLine = line;
        mLastFrame = now;
    }
    // A busy indicator has to move without any setter being called, so it asks for the next frame
    // itself.
    return state.indeterminate ? static_cast<int>(kFrameInterval.count()) : -1;
}

int TerminalWindow::drawPlainLines(const State& state, const std::vector<std::string>& newTitles) {
    if (!state.visible) return -1;
    Clock::time_point now = Clock::now();
    // Titles are not held to the interval; only progress lines are.
    for (const std::string& title : newTitles) {
        if (!title.empty()) host::writeLineToStandardError(title);
    }
    // The same progress under a new title is news.
    if (!newTitles.empty()) mPlainProgress.clear();
    std::string line = progressLine(state);
    if (line.empty() || line == mPlainProgress) return -1;
    // The flag lets the very first line out without a wait. A new title clears mPlainProgress but
    // not the time, so the interval also holds across titles.
    if (mPlainProgressWritten && now - mPlainProgressTime < kPlainInterval) {
        return millisecondsUntil(mPlainProgressTime + kPlainInterval);
    }
    host::writeLineToStandardError(line);
    mPlainProgress = line;
    mPlainProgressWritten = true;
    mPlainProgressTime = now;
    return -1;
}

void TerminalWindow::finish(const State& state, const std::vector<std::string>& newTitles) {
    if (!state.visible || mSilent) return;
    if (mInPlace) {
        // The last state stays on screen, on a line of its own.
        mLastFrame = {};
        drawInPlace(state);
        host::keepStandardErrorStatusLine();
        return;
    }
    for (const std::string& title : newTitles) {
        if (!title.empty()) host::writeLineToStandardError(title);
    }
    // The last progress is written even inside the second.
    std::string line = progressLine(state);
    if (!line.empty() && line != mPlainProgress) host::writeLineToStandardError(line);
}
