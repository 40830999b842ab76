/*
 * Builds Settings objects against a small application bundle in a temporary folder and compares
 * their fields with paths, hashes and texts worked out separately. The fixture points the
 * environment into that folder and makes its home directory current, so relative options have a
 * known base. Constructing a Settings changes the current directory of the whole process, which is
 * why the fixture puts it back and some tests reset it between cases. Most tests follow one
 * pattern: build the argument list, construct, then check the fields, the rewritten list and the
 * disk.
 */
#include "settings/Settings.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <list>
#include <optional>
#include <string>

#include "platform/PlatformOSX.h"
#include "settings/ManifestHost.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDir.h"
#include "util/LogFile.h"

namespace {

using testing_support::ScopedEnvironment;

namespace fs = std::filesystem;
using testing_support::TempDir;
using Arguments = std::list<std::string>;

// The branch of the layout rules for systems other than macOS.
class NonOSXPlatform : public PlatformOSX {
public:
    using PlatformOSX::PlatformOSX;
    // The rest is inherited, so a different result comes from code that asks isOSX.
    bool isOSX() override { return false; }
};

// Takes the hash from the sha1sum command, so the expected value does not come from the code under
// test. The cut keeps the 40 hex digits and tr drops the line end; a command that fails gives "".
std::string sha1Of(const TempDir& dir, const std::string& path) {
    const std::string out = dir.file("sha1.txt");
    if (testing_support::runCommand("sha1sum '" + path + "' | cut -c1-40 | tr -d '\\n' > '" + out + "'") != 0)
        return "";
    return testing_support::readFile(out);
}

// A bundle in a temporary folder with its executable and one runtime,
// HOME and XDG_DATA_HOME pointed into the folder, no manifest host override,
// and the current directory put back at the end.
class SettingsTest : public ::testing::Test {
protected:
    // Members are set up in the order they are declared, not in the order written here: the folder
    // first, then the paths built from it, then the environment, then log and platform. The base
    // is made canonical because the tests compare paths as text, and a temporary folder reached
    // through a link would not match the resolved paths that Settings returns.
    SettingsTest()
        : base(fs::canonical(dir.path()).string()),
          appDir(base + "/Orvanta.app/Contents"),
          executablePath(appDir + "/MacOS/launcher"),
          dataDir(base + "/data"),
          home("HOME", (base + "/home").c_str()),
          dataHome("XDG_DATA_HOME", dataDir.c_str()),
          manifestHost("ORVANTA_MANIFEST_HOST", nullptr),
          savedDirectory(fs::current_path()),
          log(base + "/log.txt", false, true),
          platform(log) {
        fs::create_directories(appDir + "/MacOS");
        fs::create_directories(appDir + "/runtime/jre-x64/1.8.0_60/bin");
        fs::create_directories(base + "/home");
        testing_support::writeFile(executablePath, "native bootstrap");
        // Stands for the directory the program was started in; relative options are expected below
        // it.
        fs::current_path(base + "/home");
    }
    // The body runs before any member is destroyed, so the process has left the temporary folder
    // by the time dir goes.
    ~SettingsTest() override { fs::current_path(savedDirectory); }

    // The bundle's options followed by extra.
    Arguments bundleArguments(const Arguments& extra) const {
        // These five elements come first, so extra starts at index 5. Tests that reach into the
        // list by position rely on that.
        Arguments arguments{"/path/of/launcher", "--nativeStartupPath", appDir, "--nativeExecutable",
                            executablePath};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    // Declared first because base and the paths are derived from it, and therefore destroyed last.
    TempDir dir;
    const std::string base;
    const std::string appDir;
    const std::string executablePath;
    const std::string dataDir;
    ScopedEnvironment home;
    ScopedEnvironment dataHome;
    ScopedEnvironment manifestHost;
    fs::path savedDirectory;
    // Has to stay above platform, which is constructed from it.
    LogFile log;
    PlatformOSX platform;
};

TEST_F(SettingsTest, WithoutOwnOptionsEverythingLivesInTheApplicationDataFolder) {
    Arguments arguments = bundleArguments({});
    // A copy to compare with at the end: with neither folder option present, the constructor must
    // leave the caller's list alone.
    const Arguments original = arguments;
    Settings settings(&platform, arguments);
    const std::string appData = dataDir + "/orvanta";

    EXPECT_EQ(appDir, settings.applicationDir);
    // The constructor moves the process itself, not just a field.
    EXPECT_EQ(fs::path(appDir), fs::current_path());
    EXPECT_EQ(appData, settings.startDir.getPath());
    EXPECT_EQ(appData, settings.launcherDir.getPath());
    EXPECT_EQ(appData, settings.tmpDir.getPath());
    EXPECT_EQ(appData + "/launcher.jar", settings.launcherJar.getPath());
    EXPECT_FALSE(fs::exists(appData)) << "nothing is created without --workDir";
    EXPECT_EQ("", settings.startDirError);
    EXPECT_TRUE(settings.checkValidStartDirectory(&platform));

    EXPECT_EQ("272", settings.nativeLauncherVersion);
    EXPECT_EQ(executablePath, settings.executable.getPath());
    EXPECT_EQ(sha1Of(dir, executablePath), settings.applicationHash);
    // Also guards the line above: sha1Of gives "" when its command fails, and two empty hashes
    // would otherwise count as equal.
    EXPECT_EQ(40u, settings.applicationHash.size());
    // There is no launcher.jar yet, and a missing file has an empty hash.
    EXPECT_EQ("", settings.javaLauncherHash);
    // Comes from the name of the runtime folder that the fixture created in the bundle.
    EXPECT_EQ("1.8.0_60", settings.javaVersion);
    EXPECT_EQ("tools/NativeUpdater.exe", settings.nativeUpdater.getPath());
    EXPECT_EQ("https://" + builtInManifestHost() + "/ov/launcher.json", settings.manifestUrl);
    EXPECT_EQ("net.orvanta.launcher.Main", settings.mainClass);
    EXPECT_TRUE(settings.is64Bit);
    EXPECT_FALSE(settings.useJdk);
    EXPECT_EQ(original, arguments);
    // The addresses are compared, not the contents: the object works on the caller's own list.
    EXPECT_EQ(&arguments, &settings.getCommandLineArguments());
}

TEST_F(SettingsTest, HashesTheInstalledLauncherArchiveAndFindsNoRuntimeWhenThereIsNone) {
    fs::create_directories(dataDir + "/orvanta");
    testing_support::writeFile(dataDir + "/orvanta/launcher.jar", "PK jar bytes");
    // Removes the one runtime the fixture made, so the search has nothing to find and the version
    // is empty.
    fs::remove_all(appDir + "/runtime");
    Arguments arguments = bundleArguments({});
    Settings settings(&platform, arguments);
    EXPECT_EQ(sha1Of(dir, dataDir + "/orvanta/launcher.jar"), settings.javaLauncherHash);
    EXPECT_EQ("", settings.javaVersion);
}

TEST_F(SettingsTest, NoArgumentsAtAllUseTheRunningProgram) {
    Arguments arguments{};
    Settings settings(&platform, arguments);
    // On Linux this link leads to the running test program, which is what Settings must fall back
    // to when the list does not even hold a program path.
    const std::string program = fs::canonical("/proc/self/exe").string();
    EXPECT_EQ(program, settings.executable.getPath());
    // Without a start-up path option the application folder is derived from the program's own
    // folder by adding "/Contents".
    EXPECT_EQ(fs::path(program).parent_path().string() + "/Contents", settings.applicationDir);
    EXPECT_EQ(sha1Of(dir, program), settings.applicationHash);
    EXPECT_TRUE(settings.getJavaArguments().empty());
}

TEST_F(SettingsTest, WorkDirIsCreatedResolvedAndPassedOnInFull) {
    fs::create_directories(base + "/real");
    // With the link, the path given and the path expected differ, so a value that was passed on
    // without being resolved fails the test.
    fs::create_directory_symlink(base + "/real", base + "/link");
    const std::string resolved = base + "/real/new/deep";

    Arguments arguments = bundleArguments({"-single", "--workDir", base + "/link/new/deep", "-x"});
    Settings settings(&platform, arguments);

    EXPECT_TRUE(fs::is_directory(resolved));
    // Index 7 is the value: five bundle elements, then "-single" at 5 and "--workDir" at 6.
    EXPECT_EQ(resolved, *std::next(arguments.begin(), 7)) << "the caller's list is rewritten";
    EXPECT_EQ(resolved, settings.startDir.getPath());
    EXPECT_EQ(resolved, settings.launcherDir.getPath());
    EXPECT_EQ(resolved, settings.tmpDir.getPath());
    EXPECT_EQ(resolved + "/launcher.jar", settings.launcherJar.getPath());
    EXPECT_EQ("", settings.startDirError);
    // The program path is gone, but "-single" stays because "--nativeStartupPath" already stands
    // before it.
    EXPECT_EQ((Arguments{"--nativeStartupPath", appDir, "--nativeExecutable", executablePath, "-single",
                         "--workDir", resolved, "-x"}),
              settings.getJavaArguments());
}

TEST_F(SettingsTest, JavaLauncherGetsTheWorkDirInFullAndNothingBeforeTheFirstOption) {
    fs::create_directories(base + "/real");
    fs::create_directory_symlink(base + "/real", base + "/link");
    // No bundle options here, so "--workDir" is the first argument with two dashes, and "-single"
    // before it must not reach the Java launcher.
    Arguments arguments{"/path/of/launcher", "-single", "--workDir", base + "/link/one", "-x",
                        "--workDir", base + "/link/two"};
    Settings settings(&platform, arguments);
    EXPECT_EQ((Arguments{"--workDir", base + "/real/one", "-x", "--workDir", base + "/real/two"}),
              settings.getJavaArguments())
        << "every --workDir value is rewritten";
    // The start folder is searched from the front of the list, unlike "--tmpDir", where the last
    // one counts.
    EXPECT_EQ(base + "/real/one", settings.startDir.getPath()) << "the first --workDir wins";
    // The second folder is created as well, though it is not used as the start folder: making the
    // path full creates it.
    EXPECT_TRUE(fs::is_directory(base + "/real/two"));
}

TEST_F(SettingsTest, RelativeWorkDirResolvesAgainstTheDirectoryAtStart) {
    // "games/orvanta" must end up below the home folder that the fixture made current. Resolved
    // after the constructor's change of directory, it would lie below the bundle's Contents
    // instead.
    Arguments arguments{"/path/of/launcher", "-single", "--workDir", "games/orvanta", "-x",
                        "--nativeStartupPath", appDir};
    Settings settings(&platform, arguments);
    const std::string resolved = base + "/home/games/orvanta";
    EXPECT_TRUE(fs::is_directory(resolved));
    EXPECT_EQ(resolved, settings.startDir.getPath());
    EXPECT_EQ((Arguments{"--workDir", resolved, "-x", "--nativeStartupPath", appDir}),
              settings.getJavaArguments());
}

TEST_F(SettingsTest, WorkDirNamingAFileIsAnInvalidStartDirectory) {
    fs::create_directories(base + "/real");
    testing_support::writeFile(base + "/real/file", "not a folder");
    fs::create_directory_symlink(base + "/real", base + "/link");
    Arguments arguments = bundleArguments({"--workDir", base + "/link/file"});
    Settings settings(&platform, arguments);

    // The text names the file by its resolved path, below "real", although the option reached it
    // through the link.
    const std::string error = "Cannot start Orvanta in \"" + base +
                              "/real/file\": the specified path is not a valid directory.";
    EXPECT_EQ(error, settings.startDirError);
    // A refused folder leaves an empty path, not the default one.
    EXPECT_EQ("", settings.startDir.getPath());
    // The user's file must survive the attempt to make a folder of that name.
    EXPECT_TRUE(fs::is_regular_file(base + "/real/file"));

    // This platform's message box writes to the error stream. Capturing both checks together lets
    // the exact text and the number of messages be compared.
    testing::internal::CaptureStderr();
    bool firstCheck = settings.checkValidStartDirectory(&platform);
    bool secondCheck = settings.checkValidStartDirectory(&platform);
    std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(firstCheck);
    EXPECT_FALSE(secondCheck);
    EXPECT_EQ("Orvanta updater: " + error + "\nOrvanta updater: " + error + "\n", shown)
        << "the message is shown at every check";
}

TEST_F(SettingsTest, WorkDirThatCannotBeCreatedIsAnInvalidStartDirectory) {
    // A regular file in the place of a parent folder makes creation fail for any user; taking away
    // write permission would not stop a test run as root.
    testing_support::writeFile(base + "/blocker", "a file where a folder should be");
    Arguments arguments = bundleArguments({"--workDir", base + "/blocker/sub"});
    Settings settings(&platform, arguments);
    EXPECT_EQ("Cannot start Orvanta in \"" + base +
                  "/blocker/sub\": the specified path is not a valid directory.",
              settings.startDirError);
    EXPECT_EQ("", settings.startDir.getPath());
}

TEST_F(SettingsTest, OptionsInLastPositionAreIgnored) {
    // Both options must behave as if they were not there: default folders, no error, and the
    // option itself still last in the list.
    for (const char* option : {"--workDir", "--tmpDir"}) {
        Arguments arguments = bundleArguments({option});
        Settings settings(&platform, arguments);
        EXPECT_EQ(dataDir + "/orvanta", settings.startDir.getPath()) << option;
        EXPECT_EQ(dataDir + "/orvanta", settings.tmpDir.getPath()) << option;
        EXPECT_EQ("", settings.startDirError) << option;
        EXPECT_EQ(option, arguments.back());
    }
}

TEST_F(SettingsTest, TemporaryDirectory) {
    const std::string launcherDir = dataDir + "/orvanta";
    // The directory the program was started in.
    const std::string startDir = fs::current_path().string();
    struct Case {
        Arguments extra;
        std::string expected;
    };
    // "." means the default, the launcher folder. With two options the second is used, and the
    // relative path belongs below the directory saved above, not below the application folder.
    const Case cases[] = {
        {{"--tmpDir", "."}, launcherDir},
        {{"--tmpDir", base + "/tmp/a/b"}, base + "/tmp/a/b"},
        {{"--tmpDir", base + "/first", "--tmpDir", base + "/second"}, base + "/second"},
        {{"--tmpDir", "relative/tmp"}, startDir + "/relative/tmp"},
    };
    for (const Case& c : cases) {
        // Each Settings moves to the application directory.
        fs::current_path(startDir);
        Arguments arguments = bundleArguments(c.extra);
        Settings settings(&platform, arguments);
        EXPECT_EQ(c.expected, settings.tmpDir.getPath()) << c.expected;
        // The default folder is exempt because Settings does not create it; a folder chosen with
        // "--tmpDir" must exist afterwards.
        EXPECT_TRUE(c.expected == launcherDir || fs::is_directory(c.expected)) << c.expected;
    }
    EXPECT_FALSE(fs::exists(base + "/first")) << "only the last --tmpDir is created";
    EXPECT_FALSE(fs::exists(appDir + "/relative"))
        << "a relative temporary directory lives below the directory the program was started in";
}

TEST_F(SettingsTest, OtherPlatformsKeepTheGameBelowTheApplicationDirectory) {
    NonOSXPlatform other(log);
    // Same bundle and environment as the other tests, with isOSX answering false. The application
    // data folder is then out of play: the start folder is the application folder, and the
    // launcher and temporary folders are "game" below it.
    Arguments arguments = bundleArguments({});
    Settings settings(&other, arguments);
    EXPECT_EQ(appDir, settings.startDir.getPath());
    EXPECT_EQ(appDir + "/game", settings.launcherDir.getPath());
    EXPECT_EQ(appDir + "/game", settings.tmpDir.getPath());
    EXPECT_EQ(appDir + "/game/launcher.jar", settings.launcherJar.getPath());
}

TEST_F(SettingsTest, JavaArgumentsStartAtTheFirstDoubleDashArgument) {
    struct Case {
        Arguments arguments;
        Arguments expected;
    };
    // One dash is not enough, and dashes inside a word do not count, while "---c" and a bare "--"
    // do. Once the first match is found, everything behind it is kept, "plain" and "-y" included.
    // The fourth case shows that the first element gets no special treatment as program path.
    const Case cases[] = {
        {{"/launcher"}, {}},
        {{"/launcher", "-a", "b", "-"}, {}},
        {{"/launcher", "-a", "--x", "plain", "-y", "--"}, {"--x", "plain", "-y", "--"}},
        {{"--first", "a"}, {"--first", "a"}},
        {{"/launcher", "a--b", "---c"}, {"---c"}},
    };
    for (const Case& c : cases) {
        // The case is const and Settings needs a list it may rewrite, so it works on a copy that
        // lives as long as the object.
        Arguments arguments = c.arguments;
        Settings settings(&platform, arguments);
        EXPECT_EQ(c.expected, settings.getJavaArguments()) << c.arguments.size();
    }
}

TEST_F(SettingsTest, TextsNameTheGame) {
    Arguments arguments = bundleArguments({});
    Settings settings(&platform, arguments);
    struct Case {
        // Refers to the member inside settings, so the table must not outlive that object.
        const std::string& field;
        const char* expected;
    };
    const Case cases[] = {
        {settings.msgDownloadFailed, "Unable to download Orvanta. Please try again later."},
        {settings.msgGameLauncherInstallFailed, "Unable to update the Orvanta Game Launcher"},
        {settings.msgRuntimeInstallFailed, "Unable to download the Orvanta Runtime Environment"},
        {settings.msgNativeLauncherUpdateFailed, "Unable to update the Orvanta Native Launcher"},
        {settings.msgGameLauncherUpdateFailed, "Unable to update the Orvanta Game Launcher"},
        {settings.msgRuntimeUpdateFailed, "Unable to update the Orvanta Runtime Environment"},
        {settings.msgRunningFromDiskImage,
         "Unable to start Orvanta, if you are running from a dmg, please drag to Applications and try again"},
        {settings.msgUpdaterStartFailed, "Unable to start the Orvanta updater. Please reinstall Orvanta."},
        {settings.msgRuntimeStartFailed,
         "Unable to start the Orvanta Runtime Environment. Please reinstall Orvanta."},
        {settings.msgGameLauncherStartFailed,
         "Unable to start the Orvanta Game Launcher. Please try again later."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.field);
}

TEST_F(SettingsTest, ReplaceStringReplacesEachOccurrenceOnce) {
    Arguments arguments = bundleArguments({});
    Settings settings(&platform, arguments);
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
    };
    // "<game>" replaced by "[<game>]" must stop after one pass, and "aaa" with "a" to "aa" gives
    // six letters, not an endless loop. An unfinished "<game" is no match, and an empty pattern
    // leaves the text alone.
    const Case cases[] = {
        {"no placeholder", "<game>", "Orvanta", "no placeholder"},
        {"Unable to download <game>. Please try again later.", "<game>", "Orvanta",
         "Unable to download Orvanta. Please try again later."},
        {"<game><game>", "<game>", "Orvanta", "OrvantaOrvanta"},
        {"<game>", "<game>", "[<game>]", "[<game>]"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"<game", "<game>", "Orvanta", "<game"},
        {"", "<game>", "Orvanta", ""},
        {"text", "", "x", "text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, settings.replaceString(c.text, c.from, c.to)) << c.text << " / " << c.from;
    // The placeholder is matched with its exact case, so "<Game>" stays.
    EXPECT_EQ("Orvanta at <Game>", settings.getStringFromGame("<game> at <Game>"));
}

TEST_F(SettingsTest, ManifestHostComesFromTheEnvironmentWhenItIsAHost) {
    {
        // Lies over the fixture's setting for this block, so the two overrides do not meet. The
        // port must reach the URL together with the host.
        ScopedEnvironment host("ORVANTA_MANIFEST_HOST", "127.0.0.1:8443");
        Arguments arguments = bundleArguments({});
        Settings settings(&platform, arguments);
        EXPECT_EQ("https://127.0.0.1:8443/ov/launcher.json", settings.manifestUrl);
    }
    {
        ScopedEnvironment host("ORVANTA_MANIFEST_HOST", "evil.example/steal?x=");
        Arguments arguments = bundleArguments({});
        // Started before construction because the complaint is logged while the constructor runs.
        testing::internal::CaptureStderr();
        Settings settings(&platform, arguments);
        std::string complaint = testing::internal::GetCapturedStderr();
        EXPECT_EQ("https://" + builtInManifestHost() + "/ov/launcher.json", settings.manifestUrl);
        // The complaint names the variable, so the user knows what to correct, while the rejected
        // value must not be repeated in the log.
        EXPECT_NE(std::string::npos, complaint.find("ORVANTA_MANIFEST_HOST")) << complaint;
        EXPECT_EQ(std::string::npos, complaint.find("evil")) << complaint;
    }
}

}  // namespace
