#include "platform/PlatformCommon.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "util/SHA1.h"
#include <list>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/PlatformOSX.h"
#include "platform/ProxyInformation.h"
#include "settings/Settings.h"
#include "testing/ArchiveBuilders.h"
#include "testing/RecordingWindow.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDir.h"
#include "util/LogFile.h"

namespace {

using testing_support::ScopedEnvironment;

namespace fs = std::filesystem;
using testing_support::readLines;
using testing_support::TempDir;

// Names directly inside a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An application directory in a temporary folder made the current
// directory by Settings, with HOME and XDG_DATA_HOME pointed into the
// folder; the current directory is put back at the end.
class PlatformCommonTest : public ::testing::Test {
protected:
    PlatformCommonTest()
        : base(fs::canonical(dir.path()).string()),
          appDir(base + "/Contents"),
          logPath(base + "/log.txt"),
          home("HOME", base.c_str()),
          dataHome("XDG_DATA_HOME", (base + "/data").c_str()),
          savedDirectory(fs::current_path()),
          log(logPath, false, false),
          platform(log) {
        fs::create_directories(appDir);
    }
    ~PlatformCommonTest() override { fs::current_path(savedDirectory); }

    // Settings over the application directory: it becomes the current directory.
    std::unique_ptr<Settings> makeSettings() {
        arguments = {"/launcher", "--nativeStartupPath", appDir, "--nativeExecutable", appDir + "/launcher"};
        return std::make_unique<Settings>(&platform, arguments);
    }

    void makeFolders(std::initializer_list<const char*> relatives) {
        for (const char* relative : relatives) fs::create_directories(appDir + "/" + relative);
    }

    TempDir dir;
    const std::string base;
    const std::string appDir;
    const std::string logPath;
    ScopedEnvironment home;
    ScopedEnvironment dataHome;
    fs::path savedDirectory;
    LogFile log;
    PlatformOSX platform;
    std::list<std::string> arguments;
};

TEST_F(PlatformCommonTest, JavaDirNamesTheKindFolderWithoutLookingAtTheDisk) {
    struct Case {
        bool jdk;
        bool x64;
        const char* base;
        const char* expected;
    };
    const Case cases[] = {
        {true, false, "/x", "/x/runtime/jdk-x32"},
        {false, true, ".", "./runtime/jre-x64"},
        {true, true, "rel/dir/", "rel/dir//runtime/jdk-x64"},
        {false, false, "", "/runtime/jre-x32"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, platform.getJavaDir(c.jdk, c.x64, c.base).getPath()) << c.expected;
    EXPECT_FALSE(fs::exists("/x/runtime"));
}

TEST_F(PlatformCommonTest, LatestJavaIsTheVersionFolderOfTheRequestedKind) {
    auto settings = makeSettings();
    EXPECT_EQ("", platform.getLatestJava(false, true, "")) << "no runtime folder";

    makeFolders({"runtime/jre-x64", "runtime/jdk-x64/17.0.2", "runtime/jre-x32/1.8.0_20"});
    testing_support::writeFile(appDir + "/runtime/jre-x64/notes.txt", "a file is no version");
    EXPECT_EQ("", platform.getLatestJava(false, true, "")) << "only a file in the kind folder";

    makeFolders({"runtime/jre-x64/1.8.0_60"});
    EXPECT_EQ("1.8.0_60", platform.getLatestJava(false, true, ""));
    EXPECT_EQ("1.8.0_60", platform.getLatestJava(false, true, "/somewhere/else")) << "base is ignored";
    EXPECT_EQ("17.0.2", platform.getLatestJava(true, true, ""));
    EXPECT_EQ("1.8.0_20", platform.getLatestJava(false, false, ""));
    EXPECT_EQ("", platform.getLatestJava(true, false, ""));
}

TEST_F(PlatformCommonTest, LatestJavaCountsAVersionFolderThatIsALinkToAJdk) {
    auto settings = makeSettings();
    fs::create_directories(base + "/jdk-17/bin");
    makeFolders({"runtime/jre-x64"});
    fs::create_directory_symlink(base + "/jdk-17", appDir + "/runtime/jre-x64/17.0.2");
    EXPECT_EQ("17.0.2", platform.getLatestJava(false, true, ""));
}

TEST_F(PlatformCommonTest, ClearOldJREsKeepsOnlyTheNamedVersion) {
    auto settings = makeSettings();
    makeFolders({"runtime/jre-x64/1.8.0_51/bin", "runtime/jre-x64/1.8.0_60/bin", "runtime/jre-x64/1.8.0_60_TMP",
                 "runtime/jdk-x64/1.8.0_51"});
    testing_support::writeFile(appDir + "/runtime/jre-x64/1.8.0_60/bin/java", "java");
    testing_support::writeFile(appDir + "/runtime/jre-x64/download.lzma", "not a folder");

    platform.clearOldJREs("1.8.0_60", *settings);

    EXPECT_EQ((std::vector<std::string>{"1.8.0_60", "download.lzma"}), namesIn(appDir + "/runtime/jre-x64"));
    EXPECT_EQ("java", testing_support::readFile(appDir + "/runtime/jre-x64/1.8.0_60/bin/java"));
    EXPECT_TRUE(fs::exists(appDir + "/runtime/jdk-x64/1.8.0_51")) << "another kind is not touched";
    std::vector<std::string> lines = readLines(logPath);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ((std::vector<std::string>{"1.8.0_51 does not match 1.8.0_60", "1.8.0_60_TMP does not match 1.8.0_60"}),
              lines);
}

TEST_F(PlatformCommonTest, ClearOldJREsWithAnEmptyKeepRemovesEveryVersion) {
    auto settings = makeSettings();
    makeFolders({"runtime/jre-x64/1.8.0_51", "runtime/jre-x64/1.8.0_60"});
    platform.clearOldJREs("", *settings);
    EXPECT_TRUE(namesIn(appDir + "/runtime/jre-x64").empty());
    EXPECT_TRUE(fs::is_directory(appDir + "/runtime/jre-x64")) << "the kind folder stays";
}

TEST_F(PlatformCommonTest, ClearOldJREsFollowsTheSelectedKindAndComparesExactly) {
    auto settings = makeSettings();
    settings->useJdk = true;
    makeFolders({"runtime/jdk-x64/17.0.2", "runtime/jdk-x64/17.0.20", "runtime/jdk-x64/17.0.1", "runtime/jre-x64/1"});
    platform.clearOldJREs("17.0.2", *settings);
    EXPECT_EQ((std::vector<std::string>{"17.0.2"}), namesIn(appDir + "/runtime/jdk-x64"));
    EXPECT_TRUE(fs::exists(appDir + "/runtime/jre-x64/1"));

    platform.clearOldJREs("17.0.2 ", *settings);
    platform.clearOldJREs("17.0.", *settings);
    EXPECT_TRUE(namesIn(appDir + "/runtime/jdk-x64").empty()) << "no prefix or padding match";
}

TEST_F(PlatformCommonTest, ClearOldJREsRemovesALinkedVersionButNotTheJdkItPointsTo) {
    auto settings = makeSettings();
    fs::create_directories(base + "/system-jdk/bin");
    testing_support::writeFile(base + "/system-jdk/bin/java", "the system's java");
    makeFolders({"runtime/jre-x64/1.8.0_60"});
    fs::create_directory_symlink(base + "/system-jdk", appDir + "/runtime/jre-x64/17-linked");

    platform.clearOldJREs("1.8.0_60", *settings);

    EXPECT_FALSE(fs::exists(fs::symlink_status(appDir + "/runtime/jre-x64/17-linked")));
    EXPECT_EQ("the system's java", testing_support::readFile(base + "/system-jdk/bin/java"));
    EXPECT_EQ((std::vector<std::string>{"1.8.0_60"}), namesIn(appDir + "/runtime/jre-x64"));
}

TEST_F(PlatformCommonTest, CleanUpsWithoutARuntimeFolderChangeNothing) {
    auto settings = makeSettings();
    platform.clearOldJREs("1.8.0_60", *settings);
    platform.clearTmpFiles(*settings);
    EXPECT_TRUE(namesIn(appDir).empty());
    EXPECT_TRUE(readLines(logPath).empty());
}

TEST_F(PlatformCommonTest, ClearTmpFilesRemovesOnlyLeftoversOfTheJreFolder) {
    auto settings = makeSettings();
    settings->useJdk = true;
    makeFolders({"runtime/jre-x64/1.8.0_60/lib_tmp", "runtime/jre-x64/1.8.0_60_tmp/bin", "runtime/jre-x64/tmpdir",
                 "runtime/jre-x64/1.8.0_51_TMP", "runtime/jdk-x64/17_tmp"});
    const std::string jre = appDir + "/runtime/jre-x64";
    testing_support::writeFile(jre + "/download.tmp.lzma", "partial");
    testing_support::writeFile(jre + "/_tmpJava", "partial");
    testing_support::writeFile(jre + "/keep.lzma", "not a leftover");
    testing_support::writeFile(jre + "/1.8.0_60/release.tmp", "inside a version");
    testing_support::writeFile(jre + "/1.8.0_60_tmp/bin/java", "unpacked half");
    fs::create_directories(base + "/outside");
    testing_support::writeFile(base + "/outside/precious", "outside the runtime");
    fs::create_directory_symlink(base + "/outside", jre + "/linked_tmp");

    platform.clearTmpFiles(*settings);

    EXPECT_EQ((std::vector<std::string>{"1.8.0_51_TMP", "1.8.0_60", "keep.lzma", "tmpdir"}), namesIn(jre));
    EXPECT_TRUE(fs::exists(jre + "/1.8.0_60/lib_tmp"));
    EXPECT_TRUE(fs::exists(jre + "/1.8.0_60/release.tmp"));
    EXPECT_TRUE(fs::exists(appDir + "/runtime/jdk-x64/17_tmp")) << "only the JRE folder is cleared";
    EXPECT_EQ("outside the runtime", testing_support::readFile(base + "/outside/precious"));
    EXPECT_TRUE(readLines(logPath).empty());
}

// A kind folder that is a link to a folder outside: neither clean-up
// removes anything in it, and each says so in one log line.
TEST_F(PlatformCommonTest, CleanUpsLeaveAKindFolderThatIsALinkAlone) {
    auto settings = makeSettings();
    const std::string outside = base + "/outside";
    fs::create_directories(outside + "/build_tmp");
    fs::create_directories(outside + "/11");
    testing_support::writeFile(outside + "/mytmpnotes", "notes");
    makeFolders({"runtime"});
    fs::create_directory_symlink(outside, appDir + "/runtime/jre-x64");

    platform.clearTmpFiles(*settings);
    platform.clearOldJREs("17", *settings);

    EXPECT_EQ((std::vector<std::string>{"11", "build_tmp", "mytmpnotes"}), namesIn(outside));
    const std::string line = "Left the runtime folder ./runtime/jre-x64 alone: it is a link";
    EXPECT_EQ((std::vector<std::string>{line, line}), readLines(logPath));
}

// Filled from the environment as libcurl reads it, the proxy kept without
// its credentials; outside a desktop session the system adds nothing.
TEST_F(PlatformCommonTest, ProxyInformationIsFilledFromTheEnvironment) {
    struct Case {
        const char* what;
        const char* httpsProxy;
        const char* noProxy;
        const char* manual;
        const char* bypass;
    };
    const Case cases[] = {
        {"nothing", nullptr, nullptr, "", ""},
        {"a proxy with credentials", "http://player:secret@10.0.0.1:3128", nullptr, "http://10.0.0.1:3128", ""},
        {"and a bypass list", "http://10.0.0.1:3128", "127.0.0.1,.local", "http://10.0.0.1:3128", "127.0.0.1,.local"},
    };
    const ProxyInformation saved = ProxyInformation::instance;
    testing_support::ScopedEnvironment desktop("DESKTOP_SESSION", nullptr);
    testing_support::ScopedEnvironment gnome("GNOME_DESKTOP_SESSION_ID", nullptr);
    testing_support::ScopedEnvironment kde("KDE_FULL_SESSION", nullptr);
    testing_support::ScopedEnvironment current("XDG_CURRENT_DESKTOP", nullptr);
    testing_support::ScopedEnvironment all("all_proxy", nullptr);
    testing_support::ScopedEnvironment allUpper("ALL_PROXY", nullptr);
    testing_support::ScopedEnvironment httpsUpper("HTTPS_PROXY", nullptr);
    testing_support::ScopedEnvironment noUpper("NO_PROXY", nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::ScopedEnvironment https("https_proxy", c.httpsProxy);
        testing_support::ScopedEnvironment bypass("no_proxy", c.noProxy);
        ProxyInformation::fillFor("https://127.0.0.1:4433/ov/launcher.json", true);
        EXPECT_EQ(c.manual, ProxyInformation::instance.mManualProxy);
        EXPECT_EQ(c.bypass, ProxyInformation::instance.mBypassList);
        EXPECT_EQ("", ProxyInformation::instance.mAutoConfigurationUrl);
    }
    ProxyInformation::instance = saved;
}

TEST_F(PlatformCommonTest, ProxyInformationLogsWhichSettingsAreUsedButNotTheirValues) {
    const ProxyInformation saved = ProxyInformation::instance;
    ProxyInformation::instance = ProxyInformation();
    platform.printProxyInformation();
    EXPECT_TRUE(readLines(logPath).empty());

    ProxyInformation::instance.mManualProxy = "http://user:secret@proxy:3128";
    platform.printProxyInformation();
    ProxyInformation::instance.mAutoConfigurationUrl = "http://wpad/wpad.dat";
    ProxyInformation::instance.mBypassList = "*.local";
    platform.printProxyInformation();
    ProxyInformation::instance = saved;

    EXPECT_EQ((std::vector<std::string>{"Specified proxy is used", "Auto configured proxy is used",
                                        "Specified proxy is used", "A Proxy bypass list is used "}),
              readLines(logPath));
    EXPECT_EQ(std::string::npos, testing_support::readFile(logPath).find("secret"));
}

TEST_F(PlatformCommonTest, CloseWindowReleasesTheWindowOnce) {
    auto window = std::make_shared<testing_support::RecordingWindow>(&platform);
    std::weak_ptr<Window> watch = window;
    platform.setWindow(window);
    EXPECT_EQ(2, window.use_count());

    platform.closeWindow();
    EXPECT_EQ(1, window.use_count()) << "the platform no longer holds it";
    window.reset();
    EXPECT_TRUE(watch.expired());
    platform.closeWindow();

    platform.setWindow(std::make_shared<testing_support::RecordingWindow>(&platform));
    platform.closeWindow();
    platform.closeWindow();
}

TEST_F(PlatformCommonTest, WindowHeldOnlyByThePlatformEndsAtClose) {
    auto window = std::make_shared<testing_support::RecordingWindow>(&platform);
    std::weak_ptr<Window> watch = window;
    platform.setWindow(std::move(window));
    EXPECT_FALSE(watch.expired());
    platform.closeWindow();
    EXPECT_TRUE(watch.expired());
}

TEST_F(PlatformCommonTest, PlatformHeldInSharedOwnershipHandsOutReferencesToItself) {
    LogFile quiet(base + "/quiet.txt", false, true);
    auto shared = std::make_shared<PlatformOSX>(quiet);
    std::shared_ptr<Platform> self = shared->shared_from_this();
    EXPECT_EQ(shared.get(), self.get());
}

TEST_F(PlatformCommonTest, UnpackingAnswersWhetherItSucceeded) {
    testing_support::writeFile(base + "/plain.txt", "launcher bytes");
    ASSERT_TRUE(testing_support::lzmaWithTool(base + "/plain.txt", base + "/plain.lzma"));
    fs::create_directories(base + "/tree/folder");
    testing_support::writeFile(base + "/tree/folder/file.txt", "zipped");
    ASSERT_TRUE(testing_support::zipTreeWithTool(base + "/tree", base + "/tree.zip"));

    std::string sha1;
    EXPECT_TRUE(platform.unpackLZMA(base + "/plain.lzma", base + "/out.jar", sha1));
    EXPECT_EQ("launcher bytes", testing_support::readFile(base + "/out.jar"));
    // The SHA-1 of the bytes as they were written.
    EXPECT_EQ(SHA1::from_file(base + "/out.jar"), sha1);
    EXPECT_TRUE(platform.unpackZip(base + "/tree.zip", base + "/unzipped"));
    EXPECT_EQ("zipped", testing_support::readFile(base + "/unzipped/folder/file.txt"));

    EXPECT_FALSE(platform.unpackLZMA(base + "/missing.lzma", base + "/never.jar", sha1));
    EXPECT_FALSE(platform.unpackZip(base + "/missing.zip", base + "/never"));
    testing_support::writeFile(base + "/garbage.lzma", "not lzma at all");
    EXPECT_FALSE(platform.unpackLZMA(base + "/garbage.lzma", base + "/garbage.out", sha1));

    PlatformCommon& common = platform;
    testing_support::RecordingWindow window;
    auto settings = makeSettings();
    EXPECT_EQ(UnpackUpdaterResult::NothingChanged,
              common.PlatformCommon::unpackUpdater(File(base + "/tree.zip"), *settings, window));
    EXPECT_TRUE(window.calls().empty());
    EXPECT_TRUE(fs::exists(base + "/tree.zip"));
}

}  // namespace
