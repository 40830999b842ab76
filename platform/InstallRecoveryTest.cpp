/*
 * Builds half-finished installations as real files in a temporary folder, runs the recovery on
 * them and compares the log lines and the remaining files with what is expected. The fixture gives
 * each test a bundle whose Contents holds an installed launcher, and a log whose lines can be read
 * piecewise. Many tests go through recoverTwice, which also checks that a second run finds nothing
 * more to do. The states are written by hand, journals included, so the names and the journal
 * format used here must match those of InstallJournal.
 */
#include "platform/InstallRecovery.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "host/FileLock.h"
#include "testing/TempDir.h"
#include "util/LogFile.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::readLines;
using testing_support::TempDir;
using testing_support::writeFile;
using Lines = std::vector<std::string>;

// A failed ASSERT ends only this function, so a test goes on after a failed write, but is marked
// as failed.
void put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(writeFile(path, bytes)) << path;
}

class InstallRecoveryTest : public ::testing::Test {
protected:
    // The members are built in the order of their declaration, and the later paths use the earlier
    // ones. The base is made canonical because the recovery logs resolved paths, and the expected
    // lines would not match where the temporary folder is reached through a link.
    InstallRecoveryTest()
        : base(fs::canonical(dir.path()).string()),
          bundle(base + "/Orvanta.app"),
          appDir(bundle + "/Contents"),
          kindDir(appDir + "/runtime/jre-x64"),
          logPath(base + "/log.txt"),
          log(logPath, false, false) {
        put(appDir + "/MacOS/launcher", "installed");
    }

    // The log lines written since the last call.
    Lines newLogLines() {
        Lines all = readLines(logPath);
        // The min keeps the start within the vector if the file has fewer lines than before. With
        // seen at 2 and three lines in the file, the third is returned and seen becomes 3.
        Lines fresh(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }

    // Runs the recovery twice: the second finds nothing to do.
    Lines recoverTwice() {
        InstallRecovery(log).recover(appDir);
        Lines first = newLogLines();
        InstallRecovery(log).recover(appDir);
        EXPECT_EQ(Lines{}, newLogLines()) << "a second recovery found work";
        return first;
    }

    TempDir dir;
    const std::string base, bundle, appDir, kindDir, logPath;
    LogFile log;
    size_t seen = 0;
};

TEST_F(InstallRecoveryTest, NothingHalfDoneMeansNothingLoggedOrTouched) {
    EXPECT_EQ(Lines{}, recoverTwice());
    EXPECT_EQ("installed", readFile(appDir + "/MacOS/launcher"));
}

TEST_F(InstallRecoveryTest, UnjournaledStagingOrABrokenJournalIsRolledBack) {
    struct Case {
        const char* what;
        const char* journal;  // nullptr: none
    };
    // The recorded inode 1 is not that of Contents, and a journal without its closing line is not
    // accepted, so all three cases come down to a staged tree that was never swapped in.
    const Case cases[] = {
        {"staging only", nullptr},
        {"journal of another inode", "piece=application\ndevice=1\ninode=1\ncarry=runtime\nend\n"},
        {"journal without end", "piece=application\ndevice=1\n"},
    };
    for (const Case& c : cases) {
        put(bundle + "/.update/Contents/MacOS/launcher", "staged");
        if (c.journal != nullptr) put(bundle + "/.update.journal", c.journal);
        EXPECT_EQ(Lines{"Rolled back the interrupted update of the application in " + bundle}, recoverTwice())
            << c.what;
        EXPECT_FALSE(fs::exists(bundle + "/.update")) << c.what;
        EXPECT_FALSE(fs::exists(bundle + "/.update.journal")) << c.what;
        EXPECT_EQ("installed", readFile(appDir + "/MacOS/launcher")) << c.what;
    }
}

TEST_F(InstallRecoveryTest, SwappedUpdateIsCompletedByCarryingOverWhatIsLeft) {
    // The new Contents is in place; the replaced one still holds the
    // runtime, which the journal says to carry over, and Resources, which
    // was carried already.
    const std::string replaced = bundle + "/.update/Contents";
    put(replaced + "/MacOS/launcher", "replaced");
    put(replaced + "/runtime/jre-x64/17/bin/java", "java");
    put(appDir + "/Resources/icon", "icon");
    struct stat info {};
    ASSERT_EQ(0, lstat(appDir.c_str(), &info));
    // The journal carries the real device and inode of Contents, which makes the recovery take it
    // for the tree that was swapped in. Resources is already there and is passed over; "../escape"
    // is no plain name and is refused.
    put(bundle + "/.update.journal", "piece=application\ndevice=" + std::to_string(info.st_dev) +
                                         "\ninode=" + std::to_string(info.st_ino) +
                                         "\ncarry=runtime\ncarry=Resources\ncarry=../escape\nend\n");
    put(bundle + "/.update/../escape", "outside");

    EXPECT_EQ(Lines{"Completed the interrupted update of the application in " + bundle}, recoverTwice());
    // MacOS is not on the carry list, so the replaced launcher goes away with the staging folder.
    EXPECT_EQ("installed", readFile(appDir + "/MacOS/launcher"));
    EXPECT_EQ("java", readFile(appDir + "/runtime/jre-x64/17/bin/java"));
    EXPECT_EQ("icon", readFile(appDir + "/Resources/icon"));
    EXPECT_FALSE(fs::exists(bundle + "/.update"));
    EXPECT_FALSE(fs::exists(bundle + "/.update.journal"));
    EXPECT_EQ("outside", readFile(bundle + "/escape"));
}

TEST_F(InstallRecoveryTest, AnotherProcessInstallingIsLeftAlone) {
    put(bundle + "/.update/Contents/MacOS/launcher", "staged");
    put(kindDir + "/.install.journal", "version=17\nend\n");
    // These stand for another process: the lines expected below show that the recovery cannot get
    // either lock while this test holds them.
    host::FileLock bundleLock(bundle);
    host::FileLock runtimeLock(kindDir);
    ASSERT_TRUE(bundleLock.held() && runtimeLock.held());

    InstallRecovery(log).recover(appDir);

    EXPECT_EQ((Lines{"An update of the application in " + bundle + " is running; nothing was recovered",
                     "An installation of a runtime in " + kindDir + " is running; nothing was recovered"}),
              newLogLines());
    EXPECT_EQ("staged", readFile(bundle + "/.update/Contents/MacOS/launcher"));
    EXPECT_TRUE(fs::exists(kindDir + "/.install.journal"));
}

TEST_F(InstallRecoveryTest, RuntimeInPlaceIsCompletedOtherwiseRolledBack) {
    struct Case {
        const char* what;
        bool newInPlace;
        const char* line;
    };
    const Case cases[] = {
        {"moved into place", true, "Completed the interrupted installation of runtime 17"},
        {"still staged", false, "Rolled back the interrupted installation of runtime 17"},
    };
    const std::string jdk = base + "/system-jdk";
    put(jdk + "/bin/java", "system");
    for (const Case& c : cases) {
        fs::remove_all(kindDir);
        put(kindDir + "/11/bin/java", "old");
        // The link leads to a runtime outside the bundle. Clearing the old runtimes must remove
        // the link only, which the "system" file read further down shows.
        fs::create_directory_symlink(jdk, kindDir + "/8");
        put(kindDir + (c.newInPlace ? "/17/bin/java" : "/17_tmp/bin/java"), "new");
        put(kindDir + "/.install.journal", "piece=runtime\nversion=17\nend\n");

        EXPECT_EQ(Lines{c.line}, recoverTwice()) << c.what;
        EXPECT_FALSE(fs::exists(kindDir + "/.install.journal")) << c.what;
        EXPECT_FALSE(fs::exists(kindDir + "/17_tmp")) << c.what;
        EXPECT_EQ(c.newInPlace, fs::exists(kindDir + "/17")) << c.what;
        EXPECT_EQ(!c.newInPlace, fs::exists(kindDir + "/11")) << c.what << ": the old runtime";
        EXPECT_EQ(!c.newInPlace, fs::is_symlink(kindDir + "/8")) << c.what << ": the linked runtime";
        EXPECT_EQ("system", readFile(jdk + "/bin/java")) << c.what;
        if (c.newInPlace) {
            EXPECT_EQ(fs::perms(0755), fs::status(kindDir + "/17/bin/java").permissions() & fs::perms::mask)
                << "its programs are marked";
        }
    }
}

TEST_F(InstallRecoveryTest, StagedRuntimeWithoutAJournalIsRolledBack) {
    put(kindDir + "/17/bin/java", "installed");
    put(kindDir + "/18_tmp/bin/java", "half unpacked");
    // This name has "tmp" at the front, not "_tmp" at the end, so it has to survive.
    put(kindDir + "/tmpdir/x", "not a staging folder");
    EXPECT_EQ(Lines{"Rolled back the interrupted installation of runtime 18"}, recoverTwice());
    EXPECT_FALSE(fs::exists(kindDir + "/18_tmp"));
    EXPECT_EQ("installed", readFile(kindDir + "/17/bin/java"));
    EXPECT_TRUE(fs::exists(kindDir + "/tmpdir/x"));
}

TEST_F(InstallRecoveryTest, RuntimeOfTheSameVersionSetAsideIsPutBack) {
    // The state after the installed 17 was set aside and before the new one took its place: no
    // folder "17" exists, so the recovery must bring back the old one rather than finish.
    put(kindDir + "/17.old/bin/java", "installed 17");
    put(kindDir + "/17_tmp/bin/java", "new 17");
    put(kindDir + "/.install.journal", "piece=runtime\nversion=17\nend\n");
    EXPECT_EQ(Lines{"Rolled back the interrupted installation of runtime 17"}, recoverTwice());
    EXPECT_EQ("installed 17", readFile(kindDir + "/17/bin/java"));
    EXPECT_FALSE(fs::exists(kindDir + "/17.old"));
    EXPECT_FALSE(fs::exists(kindDir + "/17_tmp"));
}

TEST_F(InstallRecoveryTest, RuntimeJournalNamingNoPlainFolderTouchesNothingOutside) {
    put(base + "/victim/bin/java", "victim");
    put(kindDir + "/11/bin/java", "old");
    // Four steps up from the kind folder pass runtime, Contents and the bundle and end at base, so
    // the first name would reach the victim folder if it were used. Each of the three is no plain
    // name, and only the journal is removed.
    for (const char* version : {"../../../../victim", "..", ""}) {
        put(kindDir + "/.install.journal", std::string("version=") + version + "\nend\n");
        InstallRecovery(log).recover(appDir);
        newLogLines();
        EXPECT_EQ("victim", readFile(base + "/victim/bin/java")) << version;
        EXPECT_EQ("old", readFile(kindDir + "/11/bin/java")) << version;
        EXPECT_FALSE(fs::exists(kindDir + "/.install.journal")) << version;
    }
}

TEST_F(InstallRecoveryTest, LauncherArchiveLeftoversAreRemoved) {
    const std::string prefix = base + "/work/launcher";
    put(prefix + "tmp.jar", "half");
    put(prefix + "tmp.jar.lzma", "download");
    put(base + "/work/launcher.jar", "installed jar");
    InstallRecovery(log).removeLauncherArchiveLeftovers(prefix);
    EXPECT_FALSE(fs::exists(prefix + "tmp.jar"));
    EXPECT_FALSE(fs::exists(prefix + "tmp.jar.lzma"));
    EXPECT_EQ("installed jar", readFile(base + "/work/launcher.jar"));
    // One line for each of the two files removed.
    EXPECT_EQ(2u, newLogLines().size());
}

}  // namespace
