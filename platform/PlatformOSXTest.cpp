#include "platform/PlatformOSX.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <list>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include <csignal>
#include <functional>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/FaultInjection.h"
#include "platform/Installation.h"
#include "util/SHA1.h"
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

// Matches whole lines only, so an expected log line must be given in full.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Follows symbolic links, so the mode is that of the target. The mask drops the file type but
// keeps the set-id and sticky bits, so a comparison with 0755 also fails when one of those is set.
fs::perms modeOf(const std::string& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

// Sets the mode explicitly after writing, so the umask of the test run has no influence. A failed
// ASSERT leaves only this helper: the test is marked as failed, but its caller carries on.
void writeFileWithMode(const std::string& path, const std::string& bytes, fs::perms mode) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(testing_support::writeFile(path, bytes)) << path;
    fs::permissions(path, mode);
}

constexpr fs::perms kExecutable = static_cast<fs::perms>(0755);
constexpr fs::perms kPlain = static_cast<fs::perms>(0644);

// Members are built in the order they are declared, and that order matters: base needs dir,
// logPath needs base, log needs logPath and platform needs log. They are destroyed in reverse, so
// platform goes before the log it was given and the directory goes last.
class PlatformOSXTest : public ::testing::Test {
protected:
    // The path is made canonical because tests compare it with fs::current_path(), which reports a
    // path without symbolic links. If the temporary folder were reached through a link, equal
    // folders would otherwise compare as different.
    PlatformOSXTest()
        : base(fs::canonical(dir.path()).string()),
          logPath(base + "/log.txt"),
          home("HOME", (base + "/home").c_str()),
          dataHome("XDG_DATA_HOME", (base + "/data").c_str()),
          x11("DISPLAY", nullptr),
          wayland("WAYLAND_DISPLAY", nullptr),
          savedDirectory(fs::current_path()),
          log(logPath, false, false),
          platform(log) {}
    // Runs before the members are destroyed, so the process has left the temporary directory by
    // the time dir goes away.
    ~PlatformOSXTest() override { fs::current_path(savedDirectory); }

    TempDir dir;
    const std::string base;
    const std::string logPath;
    ScopedEnvironment home;
    ScopedEnvironment dataHome;
    ScopedEnvironment x11;
    ScopedEnvironment wayland;
    fs::path savedDirectory;
    LogFile log;
    PlatformOSX platform;
};

TEST_F(PlatformOSXTest, FixedAnswers) {
    EXPECT_EQ("osx", platform.getPlatformName());
    EXPECT_TRUE(platform.is64Compatible());
    EXPECT_TRUE(platform.isOSX());
    EXPECT_FALSE(platform.isWindows());
}

TEST_F(PlatformOSXTest, ApplicationDataFolderIsBelowTheUsersDataFolderAndNotCreated) {
    EXPECT_EQ(base + "/data/orvanta", getOSXAppFolder());
    EXPECT_EQ(base + "/data/orvanta", platform.getAppDataFolder());
    {
        // Overrides the fixture's value for this block only. Without XDG_DATA_HOME the folder is
        // derived from HOME, as ".local/share" below it.
        ScopedEnvironment noDataHome("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(base + "/home/.local/share/orvanta", platform.getAppDataFolder());
    }
    // The fixture only names these two folders and never creates them, so their absence shows that
    // asking for the path made nothing.
    EXPECT_FALSE(fs::exists(base + "/data"));
    EXPECT_FALSE(fs::exists(base + "/home"));
}

TEST_F(PlatformOSXTest, ExecutableNameFromTheOptionIsTakenUnchecked) {
    testing::internal::CaptureStderr();
    // The trailing "x" shows that only the one argument after the option is used.
    std::string name = platform.getApplicationExecutableName({"/launcher", "--nativeExecutable", "/tmp/a", "x"});
    std::string systemLog = testing::internal::GetCapturedStderr();
    EXPECT_EQ("/tmp/a", name);
    EXPECT_EQ("Found executable path: /tmp/a\n", systemLog);
    EXPECT_TRUE(readLines(logPath).empty()) << "the system log, not the log file";
}

TEST_F(PlatformOSXTest, ExecutableNameFallsBackToTheRunningProgram) {
    // The link target is the raw path the log line should quote; its canonical form is the answer
    // expected from the platform.
    const std::string raw = fs::read_symlink("/proc/self/exe").string();
    const std::string resolved = fs::canonical(raw).string();
    // Four ways of not giving the option: no arguments, other arguments, the option in last place
    // without a value, and the option in another case, which does not match.
    const std::vector<std::vector<std::string>> argumentLists = {
        {}, {"/launcher"}, {"/launcher", "--nativeExecutable"}, {"--nativeexecutable", "/tmp/a"}};
    for (const auto& args : argumentLists) {
        testing::internal::CaptureStderr();
        std::string name = platform.getApplicationExecutableName(args);
        std::string systemLog = testing::internal::GetCapturedStderr();
        EXPECT_EQ(resolved, name) << args.size();
        EXPECT_EQ("Claimed it found a path: " + raw + " (" + resolved + ") 4096\n", systemLog) << args.size();
    }
}

TEST_F(PlatformOSXTest, ApplicationDirFromTheOptionElseTheBundleContents) {
    // The folder does not exist, yet its path comes back as given: the option's value is not
    // checked against the disk.
    EXPECT_EQ("/no/such/dir", platform.getApplicationDir({"--nativeStartupPath", "/no/such/dir"}));
    EXPECT_EQ("rel", platform.getApplicationDir({"a", "--nativeStartupPath", "rel", "--nativeStartupPath", "b"}));

    // This test program does not live in a bundle: its folder stands for it.
    const std::string contents = fs::canonical("/proc/self/exe").parent_path().string() + "/Contents";
    // An option without a value counts as not given, so the answer is the same as for an empty
    // argument list.
    EXPECT_EQ(contents, platform.getApplicationDir({"/launcher", "--nativeStartupPath"}));
    EXPECT_EQ(contents, platform.getApplicationDir({}));
}

TEST_F(PlatformOSXTest, FriendlyNameIsOSXAndTheSystemVersion) {
    const std::string out = base + "/uname.txt";
    // The expected text is built by the system's own uname, as "OSX", the system name and the
    // release. printf adds no newline, so the file can be compared with the answer as it is.
    ASSERT_EQ(0, testing_support::runCommand("printf 'OSX %s %s' \"$(uname -s)\" \"$(uname -r)\" > '" + out + "'"));
    EXPECT_EQ(testing_support::readFile(out), platform.getOSFriendlyName());
}

TEST_F(PlatformOSXTest, MessageBoxShowsTheMessageUnderTheUpdaterTitle) {
    // Settings is pointed at this folder and makes it the current directory, so it has to exist
    // first.
    fs::create_directories(base + "/Contents");
    std::list<std::string> arguments{"/launcher", "--nativeStartupPath", base + "/Contents"};
    Settings settings(&platform, arguments);
    testing::internal::CaptureStderr();
    platform.showMessageBox(settings.msgDownloadFailed, settings);
    // The expected line is the title, a colon and the message. The button label "OK" does not
    // appear in it.
    EXPECT_EQ("Orvanta updater: Unable to download Orvanta. Please try again later.\n",
              testing::internal::GetCapturedStderr());
}

TEST_F(PlatformOSXTest, SetRunDirChangesTheCurrentDirectoryAndIgnoresRefusals) {
    fs::create_directories(base + "/run");
    platform.setRunDir(base + "/run");
    EXPECT_EQ(fs::path(base + "/run"), fs::current_path());
    // The refused change neither throws nor moves the process: it stays in the folder entered
    // before.
    platform.setRunDir(base + "/missing");
    EXPECT_EQ(fs::path(base + "/run"), fs::current_path());
}

TEST_F(PlatformOSXTest, JavaExecutablePathNamesTheJvmLibraryOfARealRuntime) {
    EXPECT_EQ("lib/server/libjvm.so", platform.getJavaExecutablePath());
    // The answer is relative to the root of a runtime, so it is joined to a real Java home to show
    // that the file exists there.
    EXPECT_TRUE(fs::is_regular_file(std::string(ORVANTA_TEST_JAVA_HOME) + "/" + platform.getJavaExecutablePath()))
        << ORVANTA_TEST_JAVA_HOME;
}

// An installed bundle with runtime 1.8.0_51, a game folder, a launcher
// archive and the updater application; Settings made its Contents folder the
// current directory.
class UnpackUpdaterTest : public PlatformOSXTest {
protected:
    // The old bundle must be on disk before Settings is built, because Settings enters the
    // application directory and the tests expect it to know the installed runtime. That is why
    // settings is a pointer filled in here and not in the initializer list.
    UnpackUpdaterTest() : bundle(base + "/Orvanta.app"), appDir(bundle + "/Contents") {
        installOldBundle();
        arguments = {"/launcher", "--nativeStartupPath", appDir, "--nativeExecutable", appDir + "/MacOS/launcher"};
        settings = std::make_unique<Settings>(&platform, arguments);
    }

    // The installed bundle afresh, and Contents the current directory.
    void installOldBundle() {
        fs::remove_all(bundle);
        // The old launcher is deliberately not executable. If it turns up with mode 0755 after a
        // refused update, the update has marked files in the installed bundle instead of the
        // staged one.
        writeFileWithMode(appDir + "/MacOS/launcher", "old launcher", kPlain);
        writeFileWithMode(appDir + "/runtime/jre-x64/1.8.0_51/bin/java", "old java", kExecutable);
        writeFileWithMode(appDir + "/game/data.bin", "old game", kPlain);
        writeFileWithMode(appDir + "/launcher.jar", "old jar", kPlain);
        writeFileWithMode(appDir + "/Updater.app/Contents/Info.plist", "old updater", kPlain);
        writeFileWithMode(appDir + "/Orvanta Updater.app/Contents/MacOS/nativeUpdater", "old native updater",
                          kPlain);
        // Has to be repeated after each rebuild: a process that stood in the old Contents is left
        // in a deleted folder, even though the new one has the same path.
        fs::current_path(appDir);
    }

    // A new bundle archive as the self-update downloads it: everything below
    // a Contents folder, the runtime in the given version.
    // An empty version brings no runtime; launcherBytes replace the new
    // launcher's text.
    std::string makeBundleArchive(const std::string& runtimeVersion, const std::string& launcherBytes = "") {
        const std::string stage = base + "/stage";
        const std::string runtime = stage + "/Contents/runtime/jre-x64/" + runtimeVersion;
        writeFileWithMode(stage + "/Contents/MacOS/launcher", launcherBytes.empty() ? "new launcher" : launcherBytes,
                          kPlain);
        if (!runtimeVersion.empty()) {
            writeFileWithMode(runtime + "/bin/java", "new java", kPlain);
            writeFileWithMode(runtime + "/bin/keytool", "new keytool", kPlain);
            writeFileWithMode(runtime + "/lib/jspawnhelper", "new spawn helper", kPlain);
            writeFileWithMode(runtime + "/lib/libjava.so", "a library", kPlain);
            // Executable by the mode the archive lists, not by its place.
            writeFileWithMode(runtime + "/lib/jexec", "exec helper", kExecutable);
        }
        writeFileWithMode(stage + "/Contents/Orvanta Updater.app/Contents/MacOS/nativeUpdater", "new native updater",
                          kPlain);
        writeFileWithMode(stage + "/Contents/Info.plist", "new bundle", kPlain);
        const std::string archive = base + "/downloads/tmpLauncher.zip";
        fs::create_directories(base + "/downloads");
        EXPECT_TRUE(testing_support::zipTreeWithTool(stage, archive));
        fs::remove_all(stage);
        return archive;
    }

    // No staging folder, journal or partial journal beside Contents.
    void expectNoLeftovers() {
        for (const char* name : {"/.update", "/.update.journal", "/.update.journal.partial"})
            EXPECT_FALSE(fs::exists(bundle + name)) << name;
    }

    // "old" or "new" when the installed bundle is that one, whole; what is
    // wrong otherwise.
    std::string installedVersion() const {
        using testing_support::readFile;
        // The launcher's text decides which bundle the other pieces are compared with, so a
        // mixture is reported by the piece that does not fit. A new launcher beside the old
        // updater gives "new launcher with updater 'old native updater'". Only archives with
        // runtime 1.8.0_60 and the default launcher text can come out as "new".
        const std::string launcher = readFile(appDir + "/MacOS/launcher");
        const std::string updater = readFile(appDir + "/Orvanta Updater.app/Contents/MacOS/nativeUpdater");
        if (launcher == "old launcher") {
            if (updater != "old native updater") return "old launcher with updater '" + updater + "'";
            if (readFile(appDir + "/runtime/jre-x64/1.8.0_51/bin/java") != "old java") return "old without its runtime";
            if (fs::exists(appDir + "/runtime/jre-x64/1.8.0_60")) return "old with the new runtime";
            if (fs::exists(appDir + "/Info.plist")) return "old with the new Info.plist";
            if (readFile(appDir + "/game/data.bin") != "old game") return "old without its game";
            return "old";
        }
        if (launcher == "new launcher") {
            if (updater != "new native updater") return "new launcher with updater '" + updater + "'";
            if (readFile(appDir + "/Info.plist") != "new bundle") return "new without its Info.plist";
            const std::string runtime = appDir + "/runtime/jre-x64/1.8.0_60";
            if (readFile(runtime + "/bin/java") != "new java") return "new without its runtime";
            if (fs::exists(appDir + "/runtime/jre-x64/1.8.0_51")) return "new with the old runtime";
            // Modes are checked for the new bundle only, since the installed old launcher and
            // updater are plain files on purpose.
            for (const std::string& executable :
                 {appDir + "/MacOS/launcher", appDir + "/Orvanta Updater.app/Contents/MacOS/nativeUpdater",
                  runtime + "/bin/java", runtime + "/lib/jspawnhelper"})
                if (modeOf(executable) != kExecutable) return "new with " + executable + " not executable";
            if (fs::exists(appDir + "/game")) return "new with the old game";
            return "new";
        }
        // Reached when the launcher holds neither text; what was read is put into the answer so
        // that the failure message shows it.
        return "launcher '" + launcher + "'";
    }

    // Checks contents and modes of the bundle that installOldBundle made. It uses EXPECT
    // throughout, so one call reports all the differences and the loops over cases go on after a
    // failure.
    void expectOldBundleUntouched() {
        expectNoLeftovers();
        EXPECT_EQ("old launcher", testing_support::readFile(appDir + "/MacOS/launcher"));
        EXPECT_EQ("old java", testing_support::readFile(appDir + "/runtime/jre-x64/1.8.0_51/bin/java"));
        EXPECT_EQ("old game", testing_support::readFile(appDir + "/game/data.bin"));
        EXPECT_EQ("old jar", testing_support::readFile(appDir + "/launcher.jar"));
        EXPECT_TRUE(fs::exists(appDir + "/Updater.app/Contents/Info.plist"));
        EXPECT_EQ(kPlain, modeOf(appDir + "/MacOS/launcher"));
        EXPECT_EQ(kPlain, modeOf(appDir + "/Orvanta Updater.app/Contents/MacOS/nativeUpdater"));
    }

    // The comparison with the recorded calls is exact, in order and number, so it holds for a test
    // that runs a single update.
    const std::vector<std::string> kWindowCalls{"setProgress(100)", "setTitle(Setting up runtime)", "setText()",
                                                "setIndeterminate(true)"};
    // Must stay ahead of appDir, whose initial value is built from it.
    const std::string bundle;
    const std::string appDir;
    std::list<std::string> arguments;
    std::unique_ptr<Settings> settings;
    testing_support::RecordingWindow window;
};

TEST_F(UnpackUpdaterTest, GoodArchiveReplacesTheBundleAndMarksItsExecutables) {
    ASSERT_EQ("1.8.0_51", settings->javaVersion);
    const std::string archive = makeBundleArchive("1.8.0_51");

    EXPECT_EQ(UnpackUpdaterResult::Installed, platform.unpackUpdater(File(archive), *settings, window));

    EXPECT_EQ(kWindowCalls, window.calls());
    EXPECT_FALSE(fs::exists(appDir + "/game"));
    EXPECT_FALSE(fs::exists(appDir + "/launcher.jar"));
    EXPECT_FALSE(fs::exists(appDir + "/Updater.app"));
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ("new bundle", testing_support::readFile(appDir + "/Info.plist"));
    EXPECT_EQ("new launcher", testing_support::readFile(appDir + "/MacOS/launcher"));
    const std::string runtime = appDir + "/runtime/jre-x64/1.8.0_51";
    EXPECT_EQ("new java", testing_support::readFile(runtime + "/bin/java"));
    for (const std::string& executable :
         {appDir + "/MacOS/launcher", appDir + "/Orvanta Updater.app/Contents/MacOS/nativeUpdater",
          runtime + "/bin/java", runtime + "/bin/keytool", runtime + "/lib/jspawnhelper", runtime + "/lib/jexec"})
        EXPECT_EQ(kExecutable, modeOf(executable)) << executable;
    EXPECT_EQ(kPlain, modeOf(runtime + "/lib/libjava.so"));

    std::vector<std::string> lines = readLines(logPath);
    EXPECT_TRUE(contains(lines, "Unpack " + archive));
    EXPECT_TRUE(contains(lines, "Unpack successful"));
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(),
                            "Java bin dir: " + bundle + "/.update/Contents/runtime/jre-x64/1.8.0_51/bin"));
    EXPECT_TRUE(contains(lines, "Installed the new application bundle in " + bundle));
    expectNoLeftovers();
    EXPECT_EQ(fs::path(appDir), fs::current_path()) << "the new Contents is the current directory";
}

TEST_F(UnpackUpdaterTest, NewRuntimeVersionGetsItsExecutablesMarked) {
    const std::string archive = makeBundleArchive("1.8.0_60");

    EXPECT_EQ(UnpackUpdaterResult::Installed, platform.unpackUpdater(File(archive), *settings, window));

    // The runtime counts as one piece and is replaced whole, so versions do not pile up beside
    // each other.
    EXPECT_FALSE(fs::exists(appDir + "/runtime/jre-x64/1.8.0_51")) << "the old runtime was replaced";
    const std::string runtime = appDir + "/runtime/jre-x64/1.8.0_60";
    for (const std::string& executable : {runtime + "/bin/java", runtime + "/bin/keytool", runtime + "/lib/jspawnhelper"})
        EXPECT_EQ(kExecutable, modeOf(executable)) << executable;
    EXPECT_EQ(kPlain, modeOf(runtime + "/lib/libjava.so"));
    EXPECT_TRUE(contains(readLines(logPath),
                         "Java bin dir: " + bundle + "/.update/Contents/runtime/jre-x64/1.8.0_60/bin"));
}

TEST_F(UnpackUpdaterTest, MissingArchiveChangesNothing) {
    // Not even the downloads folder exists here, since no archive was made.
    const std::string archive = base + "/downloads/tmpLauncher.zip";

    EXPECT_EQ(UnpackUpdaterResult::NothingChanged, platform.unpackUpdater(File(archive), *settings, window));

    expectOldBundleUntouched();
    std::vector<std::string> lines = readLines(logPath);
    EXPECT_TRUE(contains(lines, "Keeping the installed application: " + archive + " cannot be read"))
        << testing_support::readFile(logPath);
    EXPECT_FALSE(contains(lines, "Unpack successful"));
}

TEST_F(UnpackUpdaterTest, CorruptArchiveChangesNothingAndIsKept) {
    const std::string good = makeBundleArchive("1.8.0_60");
    const std::string content = testing_support::readFile(good);
    // Makes sure there is a real archive to damage, so that cutting it in half leaves a
    // substantial but incomplete file.
    ASSERT_GT(content.size(), 200u);

    struct Case {
        const char* what;
        std::string bytes;
    };
    // The zip tool stores tiny files as they are: damage one file's data
    // and leave every header intact.
    std::string flipped = content;
    size_t data = content.find("new launcher");
    ASSERT_NE(std::string::npos, data);
    // Turns "new launcher" into "New launcher". The length stays the same and the headers still
    // fit, so only the CRC-32 that zip stores for the entry can give the damage away.
    flipped[data] = 'N';
    const Case cases[] = {
        {"truncated", content.substr(0, content.size() / 2)},
        {"damaged data", flipped},
        {"not a zip", "this is no archive at all"},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        // Overwrites the archive in place for each case. The bundle is not rebuilt in between,
        // because each case has to leave it as it found it.
        ASSERT_TRUE(testing_support::writeFile(good, c.bytes));
        EXPECT_EQ(UnpackUpdaterResult::NothingChanged, platform.unpackUpdater(File(good), *settings, window))
            << c.what;
        expectOldBundleUntouched();
        EXPECT_FALSE(fs::exists(appDir + "/runtime/jre-x64/1.8.0_60")) << c.what;
        // A refused archive stays where it is, byte for byte; only a successful update removes it.
        EXPECT_EQ(c.bytes, testing_support::readFile(good)) << c.what << ": the archive is kept";
    }
}

TEST_F(UnpackUpdaterTest, RuntimeThatIsALinkToAJdkLosesOnlyTheLink) {
    fs::create_directories(base + "/system-jdk/bin");
    writeFileWithMode(base + "/system-jdk/bin/java", "the system's java", kExecutable);
    fs::remove_all(appDir + "/runtime");
    fs::create_directories(appDir + "/runtime");
    // The link stands exactly where the new runtime's jre-x64 folder has to go.
    fs::create_directory_symlink(base + "/system-jdk", appDir + "/runtime/jre-x64");
    const std::string archive = makeBundleArchive("1.8.0_60");

    EXPECT_EQ(UnpackUpdaterResult::Installed, platform.unpackUpdater(File(archive), *settings, window));

    // Clearing away the old bundle must delete the link and not walk through it into the system's
    // JDK. The next check covers the other direction: nothing of the new runtime was written
    // through the link.
    EXPECT_EQ("the system's java", testing_support::readFile(base + "/system-jdk/bin/java"));
    EXPECT_FALSE(fs::exists(base + "/system-jdk/1.8.0_60"));
    EXPECT_FALSE(fs::is_symlink(appDir + "/runtime/jre-x64"));
    EXPECT_EQ(kExecutable, modeOf(appDir + "/runtime/jre-x64/1.8.0_60/bin/java"));
}

TEST_F(UnpackUpdaterTest, ArchivesThatAreNoBundleForThisSystemChangeNothing) {
    using testing_support::ZipEntry;
    const std::string archive = base + "/downloads/tmpLauncher.tmp";
    fs::create_directories(base + "/downloads");
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        std::string expectedAppHash;
    };
    // The first four have no file at Contents/MacOS/launcher. The fifth has one, but its hash
    // differs from the expected one. The last two have a good launcher and a runtime that does not
    // fit: one has a lib folder but no bin, the other has its bin below jre-x32 only.
    const Case cases[] = {
        {"an empty zip", {}, ""},
        {"a jar", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {"net/orvanta/launcher/Main.class", "x"}}, ""},
        {"a bundle one folder too deep", {{"Orvanta.app/Contents/MacOS/launcher", "new launcher"}}, ""},
        {"Contents as a file", {{"Contents", "new launcher"}}, ""},
        {"a launcher with another hash than expected", {{"Contents/MacOS/launcher", "new launcher"}},
         "0123456789abcdef0123456789abcdef01234567"},
        {"a runtime without bin",
         {{"Contents/MacOS/launcher", "new launcher"}, {"Contents/runtime/jre-x64/1.8.0_60/lib/libjava.so", "x"}}, ""},
        {"a runtime for another system only",
         {{"Contents/MacOS/launcher", "new launcher"}, {"Contents/runtime/jre-x32/1.8.0_60/bin/java", "x"}}, ""},
    };
    for (const Case& c : cases) {
        // Each file entry preceded by entries for its folders.
        std::vector<ZipEntry> entries;
        for (const ZipEntry& entry : c.entries) {
            // For "Contents/MacOS/launcher" this adds "Contents/" and "Contents/MacOS/" ahead of
            // the file. The search for an equal name keeps a folder shared by two files, such as
            // "Contents/", from being entered twice. A name without a slash adds no folders.
            for (size_t slash = entry.name.find('/'); slash != std::string::npos;
                 slash = entry.name.find('/', slash + 1)) {
                std::string folder = entry.name.substr(0, slash + 1);
                if (std::none_of(entries.begin(), entries.end(), [&](const ZipEntry& e) { return e.name == folder; }))
                    entries.push_back({folder, ""});
            }
            entries.push_back(entry);
        }
        ASSERT_TRUE(testing_support::writeZip(archive, entries)) << c.what;
        EXPECT_EQ(UnpackUpdaterResult::NothingChanged,
                  platform.unpackUpdater(File(archive), *settings, window, c.expectedAppHash))
            << c.what;
        expectOldBundleUntouched();
        // Looks for the bundle that was one folder too deep: it must not have been unpacked as a
        // bundle inside the installed one.
        EXPECT_FALSE(fs::exists(base + "/Orvanta.app/Orvanta.app")) << c.what;
    }
    std::vector<std::string> lines = readLines(logPath);
    EXPECT_TRUE(contains(lines, "Keeping the installed application: the archive holds no Contents/MacOS/launcher"));
    EXPECT_TRUE(contains(lines, "Keeping the installed application: the new launcher's SHA-1 " +
                                    sha1("new launcher") +
                                    " is not the expected 0123456789abcdef0123456789abcdef01234567"))
        << testing_support::readFile(logPath);
}

TEST_F(UnpackUpdaterTest, ExpectedHashOfTheNewLauncherLetsItIn) {
    const std::string archive = makeBundleArchive("1.8.0_60");
    // The counterpart to the refused hash above: the expected value is the SHA-1 of the launcher's
    // bytes in the archive, not of the archive itself.
    EXPECT_EQ(UnpackUpdaterResult::Installed,
              platform.unpackUpdater(File(archive), *settings, window, sha1("new launcher")));
    EXPECT_EQ("new", installedVersion());
}

TEST_F(UnpackUpdaterTest, NothingIsRemovedOutsideABundlesContentsOrTheCurrentDirectory) {
    const std::string archive = makeBundleArchive("1.8.0_60");
    // The four names the update drops, in a folder that is not a bundle's
    // Contents, and in the current directory of a failed directory change.
    const std::string plain = base + "/App";
    for (const std::string& folder : {plain, base + "/elsewhere"})
        for (const char* name : {"runtime/x", "game/x", "launcher.jar", "Updater.app/x"})
            writeFileWithMode(folder + "/" + name, "keep", kPlain);

    struct Case {
        const char* what;
        std::string applicationDir;
        std::string currentDirectory;
    };
    // Each case breaks one condition. The first folder exists and is current but has the wrong
    // name, the second has the right name but does not exist, and the third is the real Contents
    // while the process stands elsewhere.
    const Case cases[] = {
        {"not named Contents", plain, plain},
        {"missing application directory", base + "/missing/Contents", base + "/elsewhere"},
        {"the directory change failed", appDir, base + "/elsewhere"},
    };
    for (const Case& c : cases) {
        std::list<std::string> args{"/launcher", "--nativeStartupPath", c.applicationDir};
        Settings other(&platform, args);
        // Has to come after Settings is built, because Settings makes the application directory
        // current and would undo the situation the case describes.
        fs::current_path(c.currentDirectory);
        EXPECT_EQ(UnpackUpdaterResult::NothingChanged, platform.unpackUpdater(File(archive), other, window))
            << c.what;
        for (const std::string& folder : {plain, base + "/elsewhere"})
            for (const char* name : {"runtime/x", "game/x", "launcher.jar", "Updater.app/x"})
                EXPECT_TRUE(fs::exists(folder + "/" + name)) << c.what << ": " << folder << "/" << name;
        // Still needed by the next case, and a refused update has no business removing it.
        EXPECT_TRUE(fs::exists(archive)) << c.what;
    }
    fs::current_path(appDir);
    expectOldBundleUntouched();
}

TEST_F(UnpackUpdaterTest, PiecesTheArchiveDoesNotBringAreCarriedOverExceptTheDroppedOnes) {
    // The installed runtime is a link to a system JDK; the archive brings none.
    fs::create_directories(base + "/system-jdk/bin");
    writeFileWithMode(base + "/system-jdk/bin/java", "the system's java", kExecutable);
    fs::remove_all(appDir + "/runtime");
    fs::create_directories(appDir + "/runtime/jre-x64");
    // The link lies one level deeper than in the other link test, inside a real jre-x64 folder,
    // and no piece of the archive replaces it.
    fs::create_directory_symlink(base + "/system-jdk", appDir + "/runtime/jre-x64/17");
    writeFileWithMode(appDir + "/Resources/icon.png", "icon", kPlain);
    // MacOS comes with the archive and Resources does not. So this helper disappears with the old
    // MacOS folder, while the icon above is carried over: pieces are replaced whole and not merged
    // file by file.
    writeFileWithMode(appDir + "/MacOS/old-helper", "helper", kPlain);
    const std::string archive = makeBundleArchive("");

    EXPECT_EQ(UnpackUpdaterResult::Installed, platform.unpackUpdater(File(archive), *settings, window));

    EXPECT_EQ("new launcher", testing_support::readFile(appDir + "/MacOS/launcher"));
    EXPECT_TRUE(fs::is_symlink(appDir + "/runtime/jre-x64/17")) << "the runtime link is carried over as a link";
    EXPECT_EQ("the system's java", testing_support::readFile(appDir + "/runtime/jre-x64/17/bin/java"));
    EXPECT_EQ("icon", testing_support::readFile(appDir + "/Resources/icon.png"));
    EXPECT_FALSE(fs::exists(appDir + "/MacOS/old-helper")) << "a piece the archive brings is replaced whole";
    for (const char* dropped : {"game", "launcher.jar", "Updater.app"})
        EXPECT_FALSE(fs::exists(appDir + "/" + dropped)) << dropped;
    expectNoLeftovers();
}

TEST_F(UnpackUpdaterTest, RunningUpdaterIsReplacedWhileItRuns) {
    // The updater's executable is running while the new bundle replaces it.
    const std::string running = appDir + "/Orvanta Updater.app/Contents/MacOS/nativeUpdater";
    // A real program takes the place of the text file, because the child has to be able to execute
    // it.
    fs::copy_file("/bin/sleep", running, fs::copy_options::overwrite_existing);
    fs::permissions(running, kExecutable);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Replaces the child's image with the copied sleep, which is told to run for 60 seconds so
        // that it outlasts the update. If that fails, _exit ends the child at once and it never
        // runs the rest of the test.
        execl(running.c_str(), "nativeUpdater", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string archive = makeBundleArchive("1.8.0_60");

    // The result is only kept here and checked after the child is gone, so that the process is
    // stopped and reaped before the bundle is examined.
    UnpackUpdaterResult result = platform.unpackUpdater(File(archive), *settings, window);

    // Signal 0 delivers nothing; it only asks whether the process can be signalled.
    EXPECT_EQ(0, kill(pid, 0)) << "still running";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(UnpackUpdaterResult::Installed, result);
    EXPECT_EQ("new", installedVersion());
}

// Runs body in a child process and answers its exit status, or 1000 plus
// the signal that ended it.
int inChildProcess(const std::function<int()>& body) {
    // The child shares the disk with the parent but not its memory, so limits, user changes and
    // environment variables set in body end with it. _exit skips the parent's exit handlers and
    // destructors. A signal is reported as 1000 plus its number, for example 1009 for SIGKILL,
    // which cannot be mistaken for an exit status of at most 255. A failed fork or wait gives -1.
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST_F(UnpackUpdaterTest, FullDiskOrUnwritableBundleFolderKeepsTheOldBundle) {
    // The launcher unpacks to 256 KiB, four times the 64 KiB file limit set below, so extraction
    // is bound to fail in the full-disk case. Its compressible bytes let the archive itself be
    // much smaller.
    const std::string archive = makeBundleArchive("1.8.0_60", testing_support::compressibleBytes(256 * 1024, 7));
    struct Case {
        const char* what;
        std::function<bool()> limit;  // run in the child before the update
    };
    const Case cases[] = {
        {"full disk",
         [] {
             // Writing past the file size limit raises this signal, which would end the process.
             // Once it is ignored the write fails with an error instead, much as on a full disk,
             // and the update gets to handle it.
             signal(SIGXFSZ, SIG_IGN);
             rlimit limit{64 * 1024, 64 * 1024};
             return setrlimit(RLIMIT_FSIZE, &limit) == 0;
         }},
        {"unwritable bundle folder",
         [this] {
             // Root may write anywhere: become nobody, to whom only the
             // log and the archive's folder are open.
             if (geteuid() != 0) return chmod(bundle.c_str(), 0555) == 0;
             // The order matters: modes are opened while the process is still root, and the group
             // is changed before the user, because an ordinary user may not change to another
             // group. The base folder needs 0755 so that the new user can reach what lies below
             // it.
             return chmod(base.c_str(), 0755) == 0 && chmod(logPath.c_str(), 0666) == 0 &&
                    setgid(65534) == 0 && setuid(65534) == 0;
         }},
    };
    for (const Case& c : cases) {
        int status = inChildProcess([&] {
            // Status 100 tells a limit that could not be set up apart from an update that was
            // refused.
            if (!c.limit()) return 100;
            return static_cast<int>(platform.unpackUpdater(File(archive), *settings, window));
        });
        // The child's change of mode is on the disk and outlives it, so the parent makes the
        // folder writable again before the next case and the final clean-up.
        chmod(bundle.c_str(), 0755);
        EXPECT_EQ(static_cast<int>(UnpackUpdaterResult::NothingChanged), status) << c.what;
        expectOldBundleUntouched();
    }
}

// Stops the update at every step it passes, with SIGKILL and with SIGTERM;
// after each stop the recovery of the next start leaves the old or the new
// bundle, whole, and a second recovery finds nothing to do.
TEST_F(UnpackUpdaterTest, StoppedAtEveryStepTheNextStartHasTheOldOrTheNewBundle) {
    if (!host::faultInjectionBuilt()) GTEST_SKIP() << "built without fault injection";
    for (const char* signalName : {"KILL", "TERM"}) {
        ScopedEnvironment signalChoice("ORVANTA_FAULT_SIGNAL", signalName);
        int step = 1;
        int versionsSeen[2] = {0, 0};
        for (;; ++step) {
            // Bounds the loop in case the update never reports Installed, whatever the step.
            ASSERT_LT(step, 100) << "the update never finished";
            // An earlier stop may have left the new bundle in place and the archive used up, so
            // both are made afresh for each step.
            installOldBundle();
            const std::string archive = makeBundleArchive("1.8.0_60");
            // The child inherits the count of points already passed and the recoveries below add
            // to it in the parent, so the target is counted from there. With 5 points passed, step
            // 3 is written as "8".
            const std::string stepText = std::to_string(host::faultPointsPassed() + step);
            int status = inChildProcess([&] {
                // Set in the child only, so the recoveries in the parent run without being
                // stopped.
                setenv("ORVANTA_FAULT_STEP", stepText.c_str(), 1);
                return static_cast<int>(platform.unpackUpdater(File(archive), *settings, window));
            });
            // True once the step lies beyond the last point the update passes. Until then the
            // child has to end by the chosen signal, 1009 for SIGKILL or 1015 for SIGTERM.
            const bool finished = status == static_cast<int>(UnpackUpdaterResult::Installed);
            if (!finished) {
                EXPECT_EQ(1000 + (std::string(signalName) == "KILL" ? SIGKILL : SIGTERM), status)
                    << signalName << " at step " << step;
            }

            // The child may have swapped or moved the folder the parent stands in, so the parent
            // leaves it before the recovery, as a fresh start would not stand there either.
            fs::current_path(base);
            // A new Installation has nothing in memory from the stopped update, so all it can go
            // by is what is on the disk.
            Installation(log).recover(appDir);
            const std::string version = installedVersion();
            EXPECT_TRUE(version == "old" || version == "new") << signalName << " at step " << step << ": " << version;
            ++versionsSeen[version == "new" ? 1 : 0];
            expectNoLeftovers();
            // Recovery writes to the log when it has something to do, so an unchanged number of
            // lines stands for a second run without work.
            const size_t linesBefore = readLines(logPath).size();
            Installation(log).recover(appDir);
            EXPECT_EQ(linesBefore, readLines(logPath).size()) << "a second recovery found work";
            if (finished) break;
        }
        EXPECT_GT(versionsSeen[0], 0) << signalName;
        // The final, unstopped run also counts as new, so one alone would not prove a stop after
        // the swap. The same run is subtracted in the printed totals: if the run at step 12
        // finishes, there were 11 stopping points.
        EXPECT_GT(versionsSeen[1], 1) << signalName << ": some stop came after the swap";
        std::cout << signalName << ": " << step - 1 << " stopping points, old bundle after " << versionsSeen[0]
                  << ", new after " << versionsSeen[1] - 1 << std::endl;
    }
}

// A recovery stopped at any of its own steps is finished by the next one:
// the update is stopped at each step, then the recovery after it at each of
// its steps, then a recovery runs whole.
TEST_F(UnpackUpdaterTest, RecoveryStoppedAtEveryStepIsFinishedByTheNext) {
    if (!host::faultInjectionBuilt()) GTEST_SKIP() << "built without fault injection";
    // Counts from the points passed so far, so step 1 is the first point body itself reaches,
    // whether body is an update or a recovery.
    const auto stopAt = [](const std::function<int()>& body, int step) {
        const std::string stepText = std::to_string(host::faultPointsPassed() + step);
        return inChildProcess([&] {
            setenv("ORVANTA_FAULT_STEP", stepText.c_str(), 1);
            return body();
        });
    };
    int recoveriesStopped = 0;
    // The outer loop moves the stop through the update, the inner one through the recovery that
    // follows. For a given update step the inner loop ends when a recovery gets through unstopped;
    // the outer one ends when the update itself does.
    for (int updateStep = 1;; ++updateStep) {
        ASSERT_LT(updateStep, 100);
        bool updateFinished = false;
        for (int recoveryStep = 1;; ++recoveryStep) {
            ASSERT_LT(recoveryStep, 100);
            // Each pair of stops starts from the old bundle and a fresh archive, since the pair
            // before has already been recovered to one version or the other.
            installOldBundle();
            const std::string archive = makeBundleArchive("1.8.0_60");
            int status = stopAt([&] { return static_cast<int>(platform.unpackUpdater(File(archive), *settings, window)); },
                                updateStep);
            updateFinished = status == static_cast<int>(UnpackUpdaterResult::Installed);
            // A finished update leaves nothing to recover, so the inner loop ends here and the
            // check after it ends the outer one.
            if (updateFinished) break;
            fs::current_path(base);
            int recovered = stopAt([&] {
                Installation(log).recover(appDir);
                return 0;
            }, recoveryStep);
            // Runs in the parent, where no stopping step is set, and has to complete whatever the
            // stopped recovery left half done.
            Installation(log).recover(appDir);
            const std::string version = installedVersion();
            EXPECT_TRUE(version == "old" || version == "new")
                << "update stopped at " << updateStep << ", recovery at " << recoveryStep << ": " << version;
            expectNoLeftovers();
            // The recovery passed fewer points than recoveryStep, so later values would not stop
            // it either and the next update step is due.
            if (recovered == 0) break;
            ++recoveriesStopped;
        }
        if (updateFinished) break;
    }
    // Without this check the test would also pass if recoveries had no stopping points at all and
    // the inner loop always ended at its first round.
    EXPECT_GT(recoveriesStopped, 3) << "recoveries with steps of their own were stopped";
}

}  // namespace

namespace {

// A link planted where the staging folder goes is removed itself: the new
// bundle is extracted into a real folder of ours, and the folder the link
// pointed to keeps what it held.
TEST_F(UnpackUpdaterTest, LinkPlantedAtTheStagingFolderIsNotFollowed) {
    const std::string victim = base + "/victim";
    // The file lies below a Contents folder because the staging path ".update/Contents" would lead
    // exactly there if the link were followed.
    writeFileWithMode(victim + "/Contents/secret", "secret", kPlain);
    fs::create_directory_symlink(victim, bundle + "/.update");
    const std::string archive = makeBundleArchive("1.8.0_60");

    EXPECT_EQ(UnpackUpdaterResult::Installed, platform.unpackUpdater(File(archive), *settings, window));

    EXPECT_EQ("new", installedVersion());
    EXPECT_EQ("secret", testing_support::readFile(victim + "/Contents/secret"));
    // The unchanged text shows that nothing was overwritten; the count of one entry shows that
    // nothing was added beside it.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(victim + "/Contents"), fs::directory_iterator()));
    expectNoLeftovers();
}

// Where the file system cannot swap folders (the test build's seam), the
// new bundle is moved in by two renames, and the result is the same.
TEST_F(UnpackUpdaterTest, BundleIsMovedInWhereFoldersCannotBeSwapped) {
    if (!host::faultInjectionBuilt()) GTEST_SKIP() << "built without fault injection";
    // Holds until the end of the test and acts on this process, since the update is not run in a
    // child here.
    testing_support::ScopedEnvironment seam("ORVANTA_FAULT_NO_EXCHANGE", "1");
    const std::string archive = makeBundleArchive("1.8.0_60");

    EXPECT_EQ(UnpackUpdaterResult::Installed, platform.unpackUpdater(File(archive), *settings, window));

    EXPECT_EQ("new", installedVersion());
    // Shows that the other way in was really taken; the end result alone looks the same as after a
    // swap.
    EXPECT_TRUE(contains(readLines(logPath), "The file system of " + bundle +
                                                 " cannot swap folders; the new bundle is moved in"));
    EXPECT_EQ(fs::path(appDir), fs::current_path());
    expectNoLeftovers();
}

}  // namespace
