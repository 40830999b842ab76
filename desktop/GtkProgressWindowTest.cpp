// The updater's progress window in a real process (the desktop probe, which
// opens it through the module as the updater does) on an X server of the
// test's own.
#include "desktop/GtkProgressWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/BackgroundProcess.h"
#include "testing/DesktopProbe.h"
#include "testing/HttpsTestServer.h"
#include "testing/TempDir.h"
#include "testing/XvfbServer.h"

namespace {

using testing_support::BackgroundProcess;
using testing_support::HttpsTestServer;
using testing_support::TempDir;
using testing_support::XvfbServer;

// The title that build() gives the window; the tests find it on the X server by this name.
const std::string kTitle = "Orvanta updater";
// Limit for a single wait; a step that succeeds goes on without using it up.
constexpr auto kPatience = std::chrono::seconds(30);

// Each test has its own X server and home directory, so a window found by title can only come from
// the test's own probe. Without an X server the tests are skipped.
class GtkProgressWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mServer.available()) GTEST_SKIP() << "no X server: " << mServer.reason();
    }

    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
        return testing_support::desktopEnvironment(mServer, mHome, extra);
    }

    XvfbServer mServer;
    TempDir mHome;
};

// Starts a fresh probe for each case, compares the description read from the widgets with what was
// set, and then closes the window from outside to end the process.
TEST_F(GtkProgressWindowTest, ShowsTheLinesAndTheStateSetFromAnotherThread) {
    struct Case {
        const char* title;
        const char* text;
        const char* progress;  // a percent or "busy"
        const char* fraction;  // the bar's fill in percent; null while busy
        const char* busy;
    };
    // The first case follows a plain value through: 27 becomes a fraction of 0.27 and is reported
    // as 27 again. The last one has a title that looks like markup and a text with format
    // sequences; both must come back unchanged, so "&amp;" must not turn into "&".
    const Case cases[] = {
        {"Downloading runtime", "12.34 / 45.00 MB", "27", "27", "0"},
        {"Downloading launcher", "0.00 / 1.00 MB", "0", "0", "0"},
        {"Unpacking launcher", "", "busy", nullptr, "1"},
        {"Downloading <b>&amp;", "100% %s \"x\"", "100", "100", "0"},
    };
    for (const Case& c : cases) {
        BackgroundProcess probe({ORVANTA_DESKTOP_PROBE, "window", c.title, c.text, c.progress},
                                environment());
        // The description is read from the output collected so far, so wait for the line that the
        // probe prints once its window is set up.
        ASSERT_TRUE(probe.waitForOutput("ready", kPatience)) << c.title << ": " << probe.out() << probe.err();
        auto shown = testing_support::parseDescription(
            testing_support::descriptionLine(probe.out(), "window"));
        EXPECT_EQ(kTitle, shown["title"]) << c.title;
        EXPECT_EQ(c.title, shown["line"]) << c.title;
        EXPECT_EQ(c.text, shown["detail"]) << c.title;
        // A pulsing bar shows no amount, so its fraction is not checked.
        if (c.fraction != nullptr) {
            EXPECT_EQ(c.fraction, shown["fraction"]) << c.title;
        }
        EXPECT_EQ(c.busy, shown["busy"]) << c.title;
        EXPECT_EQ("0", shown["resizable"]) << c.title;

        const std::string id = mServer.findWindow(kTitle, kPatience);
        ASSERT_FALSE(id.empty()) << c.title;
        EXPECT_EQ(kTitle, mServer.windowName(id)) << c.title;
        EXPECT_TRUE(mServer.isViewable(id)) << c.title;

        // The window manager's close request is the user closing it.
        ASSERT_TRUE(mServer.requestClose(id)) << c.title;
        // The probe's word that the close request came through to the close action; the window
        // itself does not go away on a close request.
        ASSERT_TRUE(probe.waitForOutput("closed", kPatience)) << c.title;
        ASSERT_TRUE(probe.waitForExit(kPatience)) << c.title;
        EXPECT_EQ(0, probe.exitStatus()) << c.title << ": " << probe.err();
    }
}

// Checks the painted window with loose bounds, since fonts and themes shift the exact size and
// colours.
TEST_F(GtkProgressWindowTest, LooksLikeAProgressWindow) {
    BackgroundProcess probe({ORVANTA_DESKTOP_PROBE, "window", "Downloading runtime",
                             "12.34 / 45.00 MB", "27"},
                            environment());
    ASSERT_TRUE(probe.waitForOutput("ready", kPatience)) << probe.err();
    const std::string id = mServer.findWindow(kTitle, kPatience);
    ASSERT_FALSE(id.empty());
    TempDir pictures;
    ASSERT_TRUE(mServer.screenshot(id, pictures.file("window.png"), kPatience));
    const auto facts = testing_support::inspectPicture(pictures.file("window.png"));
    // Small and wider than high; text and the bar make many colours.
    EXPECT_GE(facts.width, 300);
    EXPECT_LE(facts.width, 700);
    EXPECT_GE(facts.height, 60);
    EXPECT_LT(facts.height, facts.width);
    EXPECT_GT(facts.colours, 20);
    ASSERT_TRUE(mServer.requestClose(id));
    ASSERT_TRUE(probe.waitForExit(kPatience));
}

// Follows a close request all the way: from the window manager to the window, through its close
// action to the request, which must end early and report that it was aborted.
TEST_F(GtkProgressWindowTest, ClosingTheWindowAbortsTheRunningDownload) {
    HttpsTestServer http;
    ASSERT_NE(0, http.port());
    // 4 MB in 64 KiB pieces, one every 100 ms: about six seconds unless
    // the close cuts it short.
    const std::string body(4000000, 'x');
    // Sixty pieces of 65536 bytes make 3932160 of the 4000000 bytes, and sixty pauses of 100 ms
    // make the six seconds. The pace leaves time to find the window and close it in the middle of
    // the transfer.
    http.setResponse("/launcher.jar.lzma",
                     testing_support::Response::chunked(body, std::vector<size_t>(60, 65536),
                                                        std::chrono::milliseconds(100)));
    BackgroundProcess probe({ORVANTA_DESKTOP_PROBE, "download", http.url("/launcher.jar.lzma")},
                            environment({"ORVANTA_CA_BUNDLE=" + http.caBundlePath()}));
    // Closing earlier could abort the request before any data had arrived, and the check for more
    // than zero bytes below would fail.
    ASSERT_TRUE(probe.waitForOutput("receiving", kPatience)) << probe.err();
    const std::string id = mServer.findWindow(kTitle, kPatience);
    ASSERT_FALSE(id.empty());

    ASSERT_TRUE(mServer.requestClose(id));
    ASSERT_TRUE(probe.waitForOutput("status=", kPatience)) << probe.err();
    ASSERT_TRUE(probe.waitForExit(kPatience));
    EXPECT_EQ(0, probe.exitStatus()) << probe.err();
    const std::string out = probe.out();
    EXPECT_NE(std::string::npos, out.find("status=3 ")) << out;  // HTTPResponse::Aborted
    // Skips the six characters of "bytes=" and reads digits up to the first other character.
    const size_t bytes = std::stoul(out.substr(out.find("bytes=") + 6));
    // Together the two bounds show a transfer cut off midway: it had begun and did not finish.
    EXPECT_GT(bytes, 0u) << out;
    EXPECT_LT(bytes, body.size()) << out;
    // An aborted download must not be tried again, so the server sees a single request.
    EXPECT_EQ(1u, http.requestCount("/launcher.jar.lzma"));
}

TEST_F(GtkProgressWindowTest, TheProgramOutlivesItsDisplay) {
    // The updater may be installing when the session ends: it must go on.
    TempDir marker;
    // The probe gets the path of a file that does not exist yet; its appearance is the signal to
    // carry on.
    BackgroundProcess probe({ORVANTA_DESKTOP_PROBE, "outlive", marker.file("go-on")}, environment());
    ASSERT_TRUE(probe.waitForOutput("ready", kPatience)) << probe.err();
    // The server has to stop before the marker is written, or the probe could do its remaining
    // work with the display still there.
    mServer.stop();
    ASSERT_TRUE(testing_support::writeFile(marker.file("go-on"), ""));
    ASSERT_TRUE(probe.waitForExit(kPatience));
    EXPECT_EQ(0, probe.exitStatus()) << probe.err();
    // Printed after the loss of the display, so the process was not taken down with its
    // connection.
    EXPECT_NE(std::string::npos, probe.out().find("survived")) << probe.err();
    // With the display gone the message takes the way without one.
    EXPECT_NE(std::string::npos, probe.err().find("Orvanta updater: The display has gone.\n"))
        << probe.err();
}

// One environment names no display at all, the other names one that no server answers. Both must
// lead to a null window, which the probe reports with "no-window" and status 3, and not to a crash
// or a hang.
TEST_F(GtkProgressWindowTest, NoWindowWithoutAReachableDisplay) {
    const std::vector<std::vector<std::string>> environments = {
        {"PATH=/usr/bin:/bin", "HOME=" + mHome.path()},
        {"PATH=/usr/bin:/bin", "HOME=" + mHome.path(), "DISPLAY=" + XvfbServer::unusedDisplay()},
    };
    for (const auto& env : environments) {
        BackgroundProcess probe({ORVANTA_DESKTOP_PROBE, "window", "t", "x", "1"}, env);
        // The last entry is what sets the environments apart, so it serves as the label in
        // failures.
        ASSERT_TRUE(probe.waitForExit(kPatience)) << env.back();
        EXPECT_EQ(3, probe.exitStatus()) << env.back();
        EXPECT_EQ("no-window\n", probe.out()) << env.back();
    }
}

}  // namespace
