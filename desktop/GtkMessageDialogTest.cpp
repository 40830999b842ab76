// The message box as players meet it: host::showMessageBox in a real
// process (the desktop probe, with the module beside it) on an X server of
// the test's own, driven and read with the standard X tools.
#include "desktop/GtkMessageDialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/BackgroundProcess.h"
#include "testing/DesktopProbe.h"
#include "testing/StallingDisplay.h"
#include "testing/TempDir.h"
#include "testing/XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BackgroundProcess;
using testing_support::TempDir;
using testing_support::XvfbServer;

// Also the title that the progress window gives itself; the test with both windows counts on
// finding them under one name.
const std::string kTitle = "Orvanta updater";
const std::string kText = "Unable to download Orvanta. Please try again later.";
// Upper limit for a single wait, not a delay. It has to stay well above the ten seconds that the
// stalled display test spends before the fallback.
constexpr auto kPatience = std::chrono::seconds(30);

// The probe's "message" mode takes the title, the text and the button label, in this order.
std::vector<std::string> messageArguments(const std::string& probe, const std::string& text) {
    return {probe, "message", kTitle, text, "OK"};
}

// Gives each test an X server and a home directory of its own, so windows and settings from one
// test cannot show up in another. Tests are skipped, not failed, where no X server can be started.
class GtkMessageDialogTest : public ::testing::Test {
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

// Runs one probe for each way out of the dialog. Each run checks the dialog from two sides,
// through the description printed by the process and through the X server, then that the caller is
// still blocked, and last that the dismissal lets the process finish.
TEST_F(GtkMessageDialogTest, ShowsTheMessageAndBlocksUntilTheUserDismissesIt) {
    struct Case {
        const char* how;
        const char* key;  // null: the window manager's close request
    };
    const Case cases[] = {{"Enter", "Return"}, {"Escape", "Escape"}, {"the window's close", nullptr}};
    for (const Case& c : cases) {
        BackgroundProcess probe(messageArguments(ORVANTA_DESKTOP_PROBE, kText), environment());
        ASSERT_TRUE(probe.started());
        // The tab is part of the search text, so that it matches the description line, where the
        // kind is followed by a tab, and not the bare word.
        ASSERT_TRUE(probe.waitForOutput("dialog\t", kPatience)) << c.how << ": " << probe.err();

        const std::string id = mServer.findWindow(kTitle, kPatience);
        ASSERT_FALSE(id.empty()) << c.how;
        EXPECT_EQ(kTitle, mServer.windowName(id)) << c.how;
        EXPECT_TRUE(mServer.isViewable(id)) << c.how;
        auto shown = testing_support::parseDescription(
            testing_support::descriptionLine(probe.out(), "dialog"));
        EXPECT_EQ(kTitle, shown["title"]) << c.how;
        EXPECT_EQ(kTitle, shown["primary"]) << c.how;
        // This title has no characters to escape, so the markup is the title with the bold tags
        // around it.
        EXPECT_EQ("<b>" + kTitle + "</b>", shown["markup"]) << c.how;
        EXPECT_EQ(kText, shown["text"]) << c.how;
        EXPECT_EQ("OK", shown["button"]) << c.how;
        EXPECT_EQ("dialog-warning", shown["icon"]) << c.how;
        EXPECT_EQ("1", shown["modal"]) << c.how;
        // No progress window is up in this mode, so the dialog has no parent whose title could be
        // reported.
        EXPECT_EQ("", shown["over"]) << c.how;

        // The caller is still inside showMessageBox.
        EXPECT_TRUE(probe.running()) << c.how;
        // Still running is not enough, as the process might have passed the call and be busy with
        // something else; the missing "returned" rules that out.
        EXPECT_EQ(std::string::npos, probe.out().find("returned")) << c.how;

        if (c.key != nullptr)
            ASSERT_TRUE(mServer.pressKey(id, c.key)) << c.how;
        else
            ASSERT_TRUE(mServer.requestClose(id)) << c.how;
        ASSERT_TRUE(probe.waitForExit(kPatience)) << c.how;
        EXPECT_EQ(0, probe.exitStatus()) << c.how << ": " << probe.err();
        EXPECT_NE(std::string::npos, probe.out().find("returned")) << c.how;
        // Shown on screen, so not on standard error.
        EXPECT_EQ(std::string::npos, probe.err().find(kTitle + ": ")) << c.how << ": " << probe.err();
    }
}

TEST_F(GtkMessageDialogTest, ShowsOverTheProgressWindow) {
    // The updater's failure message while its progress window is up.
    BackgroundProcess probe({ORVANTA_DESKTOP_PROBE, "failure", kTitle, kText, "OK"}, environment());
    ASSERT_TRUE(probe.waitForOutput("dialog\t", kPatience)) << probe.err();
    auto shown = testing_support::parseDescription(testing_support::descriptionLine(probe.out(), "dialog"));
    EXPECT_EQ(kText, shown["text"]);
    // "over" carries the title of the dialog's transient parent, so this shows that the dialog
    // found the progress window and attached itself to it.
    EXPECT_EQ(kTitle, shown["over"]);
    EXPECT_EQ("1", shown["modal"]);
    // Both windows bear the title; the progress window has no close action
    // here, so closing both dismisses the dialog only.
    const std::vector<std::string> windows = mServer.windowsNamed(kTitle);
    EXPECT_EQ(2u, windows.size());
    for (const std::string& id : windows) EXPECT_TRUE(mServer.requestClose(id));
    ASSERT_TRUE(probe.waitForExit(kPatience));
    EXPECT_NE(std::string::npos, probe.out().find("returned"));
}

// The title and the text take different paths: the title is built into bold markup and has to be
// escaped, the text is set literally. Both contain characters that markup would swallow, and the
// text adds "%" sequences, which would be altered if it were ever used as a format string.
TEST_F(GtkMessageDialogTest, TextIsShownAsItIsNotAsMarkup) {
    const std::string text = "Disk <full> & 100% \"done\" %s";
    BackgroundProcess probe({ORVANTA_DESKTOP_PROBE, "message", "A & <b>", text, "OK"}, environment());
    ASSERT_TRUE(probe.waitForOutput("dialog\t", kPatience)) << probe.err();
    auto shown = testing_support::parseDescription(testing_support::descriptionLine(probe.out(), "dialog"));
    EXPECT_EQ("A & <b>", shown["title"]);
    // Reading the escaped label back undoes the escaping: "&amp;" is "&" again and "&lt;b&gt;" is
    // "<b>", which is the title as given.
    EXPECT_EQ("A & <b>", shown["primary"]);
    EXPECT_EQ("<b>A &amp; &lt;b&gt;</b>", shown["markup"]);
    EXPECT_EQ(text, shown["text"]);
    // The window title is no markup, so the X server must report the raw characters.
    const std::string id = mServer.findWindow("A & <b>", kPatience);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(mServer.pressKey(id, "Return"));
    ASSERT_TRUE(probe.waitForExit(kPatience));
}

// Looks at the pixels, since a dialog can describe its widgets correctly and still paint nothing.
TEST_F(GtkMessageDialogTest, LooksLikeADialog) {
    BackgroundProcess probe(messageArguments(ORVANTA_DESKTOP_PROBE, kText), environment());
    ASSERT_TRUE(probe.waitForOutput("dialog\t", kPatience)) << probe.err();
    const std::string id = mServer.findWindow(kTitle, kPatience);
    ASSERT_FALSE(id.empty());
    TempDir pictures;
    ASSERT_TRUE(mServer.screenshot(id, pictures.file("dialog.png"), kPatience));
    const auto facts = testing_support::inspectPicture(pictures.file("dialog.png"));
    // Wide enough for the text in one or two lines, not a screen; an icon
    // and antialiased text make many colours, a blank window one.
    EXPECT_GE(facts.width, 250);
    EXPECT_LE(facts.width, 800);
    EXPECT_GE(facts.height, 80);
    EXPECT_LE(facts.height, 400);
    EXPECT_GT(facts.colours, 50);
    ASSERT_TRUE(mServer.pressKey(id, "Return"));
    ASSERT_TRUE(probe.waitForExit(kPatience));
}

// Takes away one thing at a time, the display or the module, and expects the same result
// throughout: the call returns, the process ends with 0, and the message is a single line on
// standard error.
TEST_F(GtkMessageDialogTest, FallsBackToOneLineOnStandardError) {
    TempDir alone;  // the probe without the module beside it
    // The module is searched for beside the program, so a copy in an otherwise empty directory
    // runs without one.
    fs::copy_file(ORVANTA_DESKTOP_PROBE, alone.file("probe"));
    // Makes sure that the owner may execute the copy.
    fs::permissions(alone.file("probe"), fs::perms::owner_all);
    TempDir broken;  // the probe beside a module that is no library
    fs::copy_file(ORVANTA_DESKTOP_PROBE, broken.file("probe"));
    fs::permissions(broken.file("probe"), fs::perms::owner_all);
    // The file has the module's name but is plain text, so it is found and then fails to load,
    // unlike the missing file above.
    ASSERT_TRUE(testing_support::writeFile(broken.file("libovdesktop.so"), "not a library\n"));

    struct Case {
        const char* what;
        std::string probe;
        std::vector<std::string> environment;
    };
    // The first three cases spell out their environment to leave out the fixture's working
    // display. The last two use that display, so that only the module can be the cause of the
    // fallback.
    const Case cases[] = {
        {"no display", ORVANTA_DESKTOP_PROBE, {"PATH=/usr/bin:/bin", "HOME=" + mHome.path()}},
        {"DISPLAY names no server", ORVANTA_DESKTOP_PROBE,
         {"PATH=/usr/bin:/bin", "HOME=" + mHome.path(), "DISPLAY=" + XvfbServer::unusedDisplay()}},
        {"WAYLAND_DISPLAY names no server", ORVANTA_DESKTOP_PROBE,
         {"PATH=/usr/bin:/bin", "HOME=" + mHome.path(), "XDG_RUNTIME_DIR=" + mHome.path(),
          "WAYLAND_DISPLAY=wayland-9"}},
        {"module missing", alone.file("probe"), environment()},
        {"module broken", broken.file("probe"), environment()},
    };
    for (const Case& c : cases) {
        std::vector<std::string> env = c.environment;
        // In a LeakSanitizer build, leaks reported from GTK would change the exit status and add
        // to standard error, both of which are compared exactly below. The path is a string
        // literal joined on by the compiler.
        env.push_back("LSAN_OPTIONS=suppressions=" ORVANTA_TEST_LSAN_GTK_SUPPRESSIONS);
        BackgroundProcess probe(messageArguments(c.probe, kText), env);
        ASSERT_TRUE(probe.waitForExit(kPatience)) << c.what;
        EXPECT_EQ(0, probe.exitStatus()) << c.what;
        // Compared as a whole, so a dialog description printed before the fallback would fail the
        // test too.
        EXPECT_EQ("returned\n", probe.out()) << c.what;
        EXPECT_EQ(kTitle + ": " + kText + "\n", probe.err()) << c.what;
    }
}

// Stands outside the fixture because it needs no working X server. A display that stays silent
// differs from one that is absent: connecting does not fail at once, so only a time limit can end
// the wait.
TEST(GtkMessageDialogStallTest, DisplayThatNeverAnswersFallsBackInTime) {
    testing_support::StallingDisplay display;
    if (!display.available()) GTEST_SKIP() << "no abstract socket for a stalling display";
    TempDir home;
    BackgroundProcess probe(messageArguments(ORVANTA_DESKTOP_PROBE, kText),
                            {"PATH=/usr/bin:/bin", "HOME=" + home.path(), "DISPLAY=" + display.display(),
                             "LSAN_OPTIONS=suppressions=" ORVANTA_TEST_LSAN_GTK_SUPPRESSIONS});
    // Ten seconds of patience with the display, then the line.
    ASSERT_TRUE(probe.waitForExit(kPatience)) << probe.err();
    EXPECT_EQ(0, probe.exitStatus());
    EXPECT_EQ("returned\n", probe.out());
    EXPECT_EQ(kTitle + ": " + kText + "\n", probe.err());
}

}  // namespace
