// The desktop module in the installed bundle: the launcher does not link
// GTK and loads the module only when it shows a message; the updater shows
// its progress and its failures in windows.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/ArchiveBuilders.h"
#include "testing/BackgroundProcess.h"
#include "testing/DesktopProbe.h"
#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"
#include "testing/XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BackgroundProcess;
using testing_support::HttpsTestServer;
using testing_support::LauncherBundle;
using testing_support::TempDir;
using testing_support::XvfbServer;
using Lines = std::vector<std::string>;

const std::string kTitle = "Orvanta updater";
// Title, colon and text on one line, the form in which the tests search standard error for a
// message.
const std::string kUpdaterStartFailed =
    "Orvanta updater: Unable to start the Orvanta updater. Please reinstall Orvanta.";
// An upper limit for waits that end as soon as their condition holds, so a large value costs time
// only when a test fails.
constexpr auto kPatience = std::chrono::seconds(60);

// The libraries the file names as needed (its dynamic section).
Lines neededLibraries(const std::string& file) {
    // Takes the name between the brackets of a NEEDED line: "Shared library: [libgtk-3.so.0]"
    // gives "libgtk-3.so.0". If readelf fails, the expectation is recorded and the list may come
    // back empty, so a caller that checks for absence must first check that there are names.
    TempDir dir;
    EXPECT_EQ(0, testing_support::runCommand("readelf -d '" + file + "' > '" + dir.file("d") + "'"));
    Lines needed;
    for (const std::string& line : testing_support::readLines(dir.file("d"))) {
        if (line.find("(NEEDED)") == std::string::npos) continue;
        const size_t open = line.find('[');
        const size_t close = line.find(']', open);
        if (open != std::string::npos && close != std::string::npos)
            needed.push_back(line.substr(open + 1, close - open - 1));
    }
    return needed;
}

// Searches for substrings without version numbers, so it works on a single library name as well as
// on the loader's whole output: "libgtk" is found in "libgtk-3.so.0". The module's own name is in
// the list too, so loading the module counts even if GTK did not follow.
bool mentionsDesktopLibraries(const std::string& text) {
    for (const char* name : {"libgtk", "libgdk", "libglib", "libgobject", "libX11", "libwayland",
                             "libcairo", "libpango", "libovdesktop"}) {
        if (text.find(name) != std::string::npos) return true;
    }
    return false;
}

TEST(DesktopModuleTest, OnlyTheModuleLinksGtk) {
    const Lines launcher = neededLibraries(ORVANTA_LAUNCHER_EXECUTABLE);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(launcher.empty());
    for (const std::string& library : launcher)
        EXPECT_FALSE(mentionsDesktopLibraries(library)) << "the launcher needs " << library;
    bool moduleNeedsGtk = false;
    // rfind from position 0 matches only at the start of the name, so "libgtk-3.so.0" counts.
    for (const std::string& library : neededLibraries(ORVANTA_DESKTOP_MODULE))
        moduleNeedsGtk = moduleNeedsGtk || library.rfind("libgtk-3.so", 0) == 0;
    EXPECT_TRUE(moduleNeedsGtk);
}

// Runs the installed launcher on a private X display against a local server that closes
// connections at once. A skip or a failed assertion in SetUp keeps the test body from running, so
// the tests can rely on the display, the bundle and the port.
class InstalledLauncherOnADisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mDisplay.available()) GTEST_SKIP() << "no X server: " << mDisplay.reason();
        ASSERT_TRUE(mBundle.installed()) << "cmake --install of the launcher failed";
        ASSERT_NE(0, mServer.port());
        // No manifest: the launcher runs what is installed or shows the
        // download message.
        mServer.setConnectionMode(HttpsTestServer::ConnectionMode::CloseOnAccept);
    }

    // The loader reports every library it loads (LD_DEBUG=files).
    Lines environment() const {
        // The loader writes its LD_DEBUG report to standard error, where the tests look for
        // library names beside the launcher's own messages.
        return mBundle.environment({"ORVANTA_MANIFEST_HOST=" + mServer.hostAndPort(),
                                    "ORVANTA_CA_BUNDLE=" + mServer.caBundlePath(),
                                    "DISPLAY=" + mDisplay.display(), "LD_DEBUG=files"});
    }

    XvfbServer mDisplay;
    LauncherBundle mBundle;
    HttpsTestServer mServer;
};

TEST_F(InstalledLauncherOnADisplayTest, MessageIsADialogFromTheModuleInTheBundle) {
    ASSERT_TRUE(fs::exists(mBundle.contentsPath() + "/MacOS/libovdesktop.so"));
    // Nothing to hand over to: the launcher itself tells the player.
    fs::remove_all(mBundle.contentsPath() + "/Orvanta Updater.app");
    // The process is local to the test, so it is destroyed before the fixture's display, bundle
    // and server, which it uses.
    BackgroundProcess launcher({mBundle.executablePath()}, environment(), mBundle.root());
    ASSERT_TRUE(launcher.started());
    const std::string id = mDisplay.findWindow(kTitle, kPatience);
    // The loader's report makes standard error very long, so the failure text shows only its
    // start.
    ASSERT_FALSE(id.empty()) << launcher.err().substr(0, 4000);
    EXPECT_EQ(kTitle, mDisplay.windowName(id));
    // The launcher has to stay alive while its dialog is open; the Return key below is what lets
    // it end, with status 1.
    EXPECT_TRUE(launcher.running());

    ASSERT_TRUE(mDisplay.pressKey(id, "Return"));
    ASSERT_TRUE(launcher.waitForExit(kPatience));
    EXPECT_EQ(1, launcher.exitStatus());
    const std::string err = launcher.err();
    // The text must be missing from standard error, since the dialog has shown it. The module's
    // full path must be there, which proves that the copy inside this bundle was loaded and not
    // one found elsewhere.
    EXPECT_EQ(std::string::npos, err.find(kUpdaterStartFailed));
    EXPECT_NE(std::string::npos, err.find(fs::canonical(mBundle.contentsPath()).string() +
                                          "/MacOS/libovdesktop.so"));
}

TEST_F(InstalledLauncherOnADisplayTest, StartWithoutAMessageLoadsNoGtk) {
    // With a jar and a runtime in place the launcher can start the game although the server gives
    // it no manifest, so it has no message to show.
    mBundle.installJar(testing_support::TestJar::Recording, mBundle.appDataFolder());
    mBundle.linkRuntime("17-test");
    const auto result = testing_support::runProcess({mBundle.executablePath()}, environment(),
                                                    mBundle.root(), std::chrono::seconds(120));
    ASSERT_TRUE(result.started);
    EXPECT_EQ(0, result.exitStatus);
    ASSERT_TRUE(fs::exists(mBundle.javaRecordPath())) << "the Java launcher did not run";
    // The loader did report its libraries, but none of the desktop's.
    EXPECT_NE(std::string::npos, result.err.find("libjvm.so"));
    EXPECT_FALSE(mentionsDesktopLibraries(result.err));
}

// Runs the installed updater against a manifest that makes it download the launcher archive. The
// answer to that download is left to the tests, which set /launcher.jar.lzma before they start the
// updater.
class InstalledUpdaterOnADisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mDisplay.available()) GTEST_SKIP() << "no X server: " << mDisplay.reason();
        ASSERT_TRUE(mBundle.installed()) << "cmake --install of the bundle failed";
        ASSERT_NE(0, mServer.port());
        ASSERT_TRUE(fs::exists(mBundle.updaterBundlePath() + "/Contents/MacOS/libovdesktop.so"));
        mBundle.linkRuntime("17-test");
        mBundle.installLauncherStandIn();
        mWork = mBundle.root() + "/work";
        // This jar differs from the one whose digest the manifest gives, which is what makes the
        // archive outdated. Its bytes are kept so that the tests can show that a cancelled or
        // failed download leaves it untouched.
        mBundle.installJar(testing_support::TestJar::WithoutMainMethod, mWork);
        mInstalledJar = testing_support::readFile(mWork + "/launcher.jar");
        // The manifest carries two digests for the archive: one of the plain jar and one of this
        // compressed file.
        ASSERT_TRUE(testing_support::lzmaWithTool(
            testing_support::testJarPath(testing_support::TestJar::Recording), mFiles.file("jar.lzma")));
        // The installed launcher current, the launcher archive outdated.
        mServer.setResponse("/ov/launcher.json", 200,
            "{\"java\": {\"sha1\": \"" +
            testing_support::sha1OfFile(testing_support::testJarPath(testing_support::TestJar::Recording)) +
            "\", \"lzma\": {\"url\": \"" + mServer.url("/launcher.jar.lzma") + "\", \"sha1\": \"" +
            testing_support::sha1OfFile(mFiles.file("jar.lzma")) + "\"}}, \"osx\": {\"apphash\": \"" +
            testing_support::sha1OfFile(mBundle.executablePath()) +
            "\", \"64\": {\"jre\": {\"version\": \"17-test\"}}}}");
    }

    // As the launcher's hand-over starts it.
    std::unique_ptr<BackgroundProcess> startUpdater() const {
        // Canonical paths resolve symbolic links, so the updater gets one absolute spelling of the
        // bundle and its executable. The suppressions matter in a build with LeakSanitizer, where
        // reported leaks would replace the exit status that the tests compare.
        const std::string bundle = fs::canonical(mBundle.bundlePath()).string();
        return std::make_unique<BackgroundProcess>(
            Lines{mBundle.updaterExecutablePath(), "--nativePath", bundle, "--nativeStartupPath",
                  bundle + "/Contents", "--nativeExecutable",
                  fs::canonical(mBundle.executablePath()).string(), "--workDir", mWork},
            mBundle.environment({"ORVANTA_MANIFEST_HOST=" + mServer.hostAndPort(),
                                 "ORVANTA_CA_BUNDLE=" + mServer.caBundlePath(),
                                 "DISPLAY=" + mDisplay.display(),
                                 "LSAN_OPTIONS=suppressions=" ORVANTA_TEST_LSAN_GTK_SUPPRESSIONS}),
            mBundle.root());
    }

    XvfbServer mDisplay;
    LauncherBundle mBundle;
    HttpsTestServer mServer;
    TempDir mFiles;
    std::string mWork;
    std::string mInstalledJar;
};

TEST_F(InstalledUpdaterOnADisplayTest, ClosingTheProgressWindowStopsTheDownload) {
    // The request is read, then nothing is sent until the client goes away.
    mServer.setResponse("/launcher.jar.lzma", testing_support::Response::stalling());
    auto updater = startUpdater();
    ASSERT_TRUE(updater->started());
    // Waiting for the request first makes sure that the close arrives during the download and not
    // before it.
    ASSERT_TRUE(mServer.waitForRequests("/launcher.jar.lzma", 1, kPatience));
    const std::string id = mDisplay.findWindow(kTitle, kPatience);
    ASSERT_FALSE(id.empty()) << updater->err();
    EXPECT_TRUE(mDisplay.isViewable(id));
    TempDir pictures;
    // A size and a number of colours prove that the window has drawn its contents, without tying
    // the test to a theme or font: a blank window would have far fewer than 20.
    ASSERT_TRUE(mDisplay.screenshot(id, pictures.file("updater.png"), kPatience));
    const auto facts = testing_support::inspectPicture(pictures.file("updater.png"));
    EXPECT_GE(facts.width, 300);
    EXPECT_GT(facts.colours, 20);

    ASSERT_TRUE(mDisplay.requestClose(id));
    ASSERT_TRUE(updater->waitForExit(kPatience));
    // Cancelled by the player.
    EXPECT_EQ(3, updater->exitStatus()) << updater->err();
    // A cancelled download is not tried again, whereas the failing one in the next test is
    // requested three times.
    EXPECT_EQ(1u, mServer.requestCount("/launcher.jar.lzma"));
    EXPECT_EQ(std::string::npos, updater->err().find("Orvanta updater: ")) << updater->err();
    EXPECT_FALSE(fs::exists(mBundle.launcherRecordPath()));
    EXPECT_EQ(mInstalledJar, testing_support::readFile(mWork + "/launcher.jar"));
}

TEST_F(InstalledUpdaterOnADisplayTest, FailureIsADialogOverTheProgressWindow) {
    mServer.setResponse("/launcher.jar.lzma", 404, "not here");
    auto updater = startUpdater();
    ASSERT_TRUE(updater->started());
    // The progress window, then the message over it: two windows.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::vector<std::string> windows;
    // Both windows carry the same title, so the test polls for two matches instead of waiting for
    // one. The loop also ends at the deadline, and the assertion after it reports how many there
    // were.
    while (windows.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        windows = mDisplay.windowsNamed(kTitle);
        if (windows.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(2u, windows.size()) << updater->err();
    // The 404 answer is met with three requests in total before the message appears.
    EXPECT_EQ(3u, mServer.requestCount("/launcher.jar.lzma"));
    // The updater waits for the player.
    EXPECT_TRUE(updater->running());

    // Closing both dismisses the message; the progress window has no
    // close action once the download has ended.
    for (const std::string& id : windows) EXPECT_TRUE(mDisplay.requestClose(id));
    ASSERT_TRUE(updater->waitForExit(kPatience));
    // A failure ends with 1, which sets it apart from the 3 of a cancel. Standard error stays free
    // of the message because the dialog showed it.
    EXPECT_EQ(1, updater->exitStatus()) << updater->err();
    EXPECT_EQ(std::string::npos, updater->err().find("Orvanta updater: ")) << updater->err();
    EXPECT_EQ(mInstalledJar, testing_support::readFile(mWork + "/launcher.jar"));
    // Then the installed game starts.
    EXPECT_TRUE(testing_support::waitForFile(mBundle.launcherRecordPath(), kPatience));
}

}  // namespace
