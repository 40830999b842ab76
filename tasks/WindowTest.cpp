#include "tasks/Window.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/RecordingWindow.h"

namespace {

using testing_support::RecordingWindow;

// A window that keeps the base class's setIndeterminate.
class PercentOnlyWindow : public Window {
public:
    PercentOnlyWindow() : Window(nullptr) {}
    void setProgress(int percent) override { calls.push_back("setProgress(" + std::to_string(percent) + ")"); }
    void setTitle(std::string title) override { calls.push_back("setTitle(" + title + ")"); }
    void setText(std::string text) override { calls.push_back("setText(" + text + ")"); }
    void show() override { calls.push_back("show()"); }
    std::vector<std::string> calls;
};

TEST(WindowTest, NewestCloseActionReplacesTheEarlierOne) {
    RecordingWindow window;
    EXPECT_FALSE(window.hasCloseAction());
    EXPECT_FALSE(window.close()) << "no action stored yet";

    auto firstState = std::make_shared<int>(0);
    int secondRuns = 0;
    Window& base = window;
    base.setOnClose([firstState] { ++*firstState; });
    base.setOnClose([&secondRuns] { ++secondRuns; });

    EXPECT_EQ(1, firstState.use_count()) << "the replaced action was not dropped";
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(window.close());
    EXPECT_EQ(0, *firstState);
    EXPECT_EQ(2, secondRuns);
}

TEST(WindowTest, EmptyActionClearsTheStoredOne) {
    RecordingWindow window;
    window.setOnClose([] {});
    window.setOnClose({});
    EXPECT_FALSE(window.hasCloseAction());
    EXPECT_FALSE(window.close());
}

TEST(WindowTest, SetIndeterminateWithoutOverrideHasNoEffect) {
    PercentOnlyWindow window;
    Window& base = window;
    base.setProgress(40);
    base.setIndeterminate(true);
    base.setIndeterminate(false);
    base.setText("");
    EXPECT_EQ((std::vector<std::string>{"setProgress(40)", "setText()"}), window.calls);
}

TEST(RecordingWindowTest, KeepsEveryCallInOrder) {
    RecordingWindow window;
    Window& base = window;
    base.setProgress(100);
    base.setTitle("Setting up runtime");
    base.setText("");
    base.setIndeterminate(true);
    base.show();
    base.show();
    base.setText("1.00 / 2.00 MB");
    EXPECT_EQ((std::vector<std::string>{"setProgress(100)", "setTitle(Setting up runtime)", "setText()",
                                        "setIndeterminate(true)", "show()", "show()",
                                        "setText(1.00 / 2.00 MB)"}),
              window.calls());
}

// The pattern of a download: the working thread stores an action, reports
// progress and blocks; the window's own thread closes the window, and the
// action releases the blocked worker.
TEST(RecordingWindowTest, CloseFromTheWindowThreadRunsTheActionOfTheBlockedWorker) {
    RecordingWindow window;
    std::mutex mutex;
    std::condition_variable changed;
    bool aborted = false;

    std::thread worker([&] {
        window.setOnClose([&] {
            std::lock_guard<std::mutex> lock(mutex);
            aborted = true;
            changed.notify_all();
        });
        window.setProgress(5);
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return aborted; });
        window.setTitle("aborted");
    });

    ASSERT_TRUE(window.waitForCall("setProgress(5)", std::chrono::seconds(30)));
    std::thread windowThread([&] { EXPECT_TRUE(window.close()); });
    windowThread.join();
    worker.join();
    EXPECT_EQ((std::vector<std::string>{"setProgress(5)", "setTitle(aborted)"}), window.calls());
}

// A close action held in flight: it runs until the thread replacing it says
// that its setOnClose() has returned, or at most a moment. Were setOnClose()
// not to wait, it would return while the action still runs, every time;
// while it waits, the action ends by the time limit first.
struct HeldAction {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool replacerReturned = false;
    bool done = false;

    std::function<void()> action() {
        return [this] {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return replacerReturned; });
            done = true;
        };
    }
    void waitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    // Called by the replacing thread right after setOnClose() returned:
    // whether the action had ended by then.
    bool replacerReturnsAfterTheAction() {
        std::lock_guard<std::mutex> lock(mutex);
        replacerReturned = true;
        changed.notify_all();
        return done;
    }
};

// A task ending its run clears its action while the window's thread is
// running it: the clear waits, and the action never runs afterwards.
TEST(WindowTest, SetOnCloseWaitsForTheActionInFlight) {
    RecordingWindow window;
    HeldAction held;
    window.setOnClose(held.action());

    std::thread windowThread([&] { EXPECT_TRUE(window.close()); });
    held.waitEntered();
    EXPECT_FALSE(window.close()) << "a second close while the first runs does nothing";

    std::thread taskThread([&] {
        window.setOnClose({});
        EXPECT_TRUE(held.replacerReturnsAfterTheAction())
            << "setOnClose returned while the action still ran";
    });
    windowThread.join();
    taskThread.join();
    EXPECT_FALSE(window.close());
}

// An action replaced by another while it runs: the replacement waits for
// it, and a later close runs only the new action.
TEST(WindowTest, ReplacingAnActionInFlightWaitsAndTheNewOneRunsNext) {
    RecordingWindow window;
    HeldAction held;
    window.setOnClose(held.action());
    std::atomic<int> newRuns{0};

    std::thread windowThread([&] { EXPECT_TRUE(window.close()); });
    held.waitEntered();
    std::thread taskThread([&] {
        window.setOnClose([&] { ++newRuns; });
        EXPECT_TRUE(held.replacerReturnsAfterTheAction())
            << "setOnClose returned while the replaced action still ran";
    });
    windowThread.join();
    taskThread.join();
    EXPECT_EQ(0, newRuns.load());
    EXPECT_TRUE(window.close());
    EXPECT_EQ(1, newRuns.load());
}

// Many closes racing many replacements: under the sanitizers this shows
// that no action runs after it was replaced and nothing is torn.
TEST(WindowTest, CloseRacingReplacementNeverRunsAReplacedAction) {
    RecordingWindow window;
    std::atomic<int> generation{0};
    std::atomic<int> staleRuns{0};
    std::atomic<bool> stop{false};
    std::thread closer([&] {
        while (!stop) window.close();
    });
    for (int i = 1; i <= 2000; ++i) {
        generation = i;
        window.setOnClose([&generation, &staleRuns, i] {
            if (generation.load() != i) ++staleRuns;
        });
        window.setOnClose({});
        generation = -i;
    }
    stop = true;
    closer.join();
    EXPECT_EQ(0, staleRuns.load());
}

TEST(RecordingWindowTest, WaitForCallTimesOutWhenTheCallNeverComes) {
    RecordingWindow window;
    window.setTitle("other");
    EXPECT_FALSE(window.waitForCall("show()", std::chrono::milliseconds(20)));
    EXPECT_TRUE(window.waitForCall("setTitle(other)", std::chrono::milliseconds(0)));
}

}  // namespace
