// The desktop module in the installed bundle: the launcher does not link
// GTK and loads the module only when it shows a message.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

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
const std::string kDownloadFailed =
    "Orvanta updater: Unable to download Orvanta. Please try again later.";
constexpr auto kPatience = std::chrono::seconds(60);

// The libraries the file names as needed (its dynamic section).
Lines neededLibraries(const std::string& file) {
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

bool mentionsDesktopLibraries(const std::string& text) {
    for (const char* name : {"libgtk", "libgdk", "libglib", "libgobject", "libX11", "libwayland",
                             "libcairo", "libpango", "libovdesktop"}) {
        if (text.find(name) != std::string::npos) return true;
    }
    return false;
}

TEST(DesktopModuleTest, OnlyTheModuleLinksGtk) {
    const Lines launcher = neededLibraries(ORVANTA_LAUNCHER_EXECUTABLE);
    ASSERT_FALSE(launcher.empty());
    for (const std::string& library : launcher)
        EXPECT_FALSE(mentionsDesktopLibraries(library)) << "the launcher needs " << library;
    bool moduleNeedsGtk = false;
    for (const std::string& library : neededLibraries(ORVANTA_DESKTOP_MODULE))
        moduleNeedsGtk = moduleNeedsGtk || library.rfind("libgtk-3.so", 0) == 0;
    EXPECT_TRUE(moduleNeedsGtk);
}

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
    BackgroundProcess launcher({mBundle.executablePath()}, environment(), mBundle.root());
    ASSERT_TRUE(launcher.started());
    const std::string id = mDisplay.findWindow(kTitle, kPatience);
    ASSERT_FALSE(id.empty()) << launcher.err().substr(0, 4000);
    EXPECT_EQ(kTitle, mDisplay.windowName(id));
    EXPECT_TRUE(launcher.running());

    ASSERT_TRUE(mDisplay.pressKey(id, "Return"));
    ASSERT_TRUE(launcher.waitForExit(kPatience));
    EXPECT_EQ(0, launcher.exitStatus());
    const std::string err = launcher.err();
    EXPECT_EQ(std::string::npos, err.find(kDownloadFailed));
    EXPECT_NE(std::string::npos, err.find(fs::canonical(mBundle.contentsPath()).string() +
                                          "/MacOS/libovdesktop.so"));
}

TEST_F(InstalledLauncherOnADisplayTest, StartWithoutAMessageLoadsNoGtk) {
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

}  // namespace
