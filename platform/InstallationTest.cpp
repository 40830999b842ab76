#include "host/PathUtilities.h"
#include "platform/Installation.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "host/FileLock.h"
#include "testing/TempDir.h"
#include "util/File.h"
#include "util/LogFile.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::readLines;
using testing_support::TempDir;
using testing_support::writeFile;
using Lines = std::vector<std::string>;

void put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(writeFile(path, bytes)) << path;
}

class InstallationTest : public ::testing::Test {
protected:
    InstallationTest()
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
        Lines fresh(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }

    // Runs the recovery twice: the second finds nothing to do.
    Lines recoverTwice() {
        Installation(log).recover(appDir);
        Lines first = newLogLines();
        Installation(log).recover(appDir);
        EXPECT_EQ(Lines{}, newLogLines()) << "a second recovery found work";
        return first;
    }

    TempDir dir;
    const std::string base, bundle, appDir, kindDir, logPath;
    LogFile log;
    size_t seen = 0;
};

TEST_F(InstallationTest, NothingHalfDoneMeansNothingLoggedOrTouched) {
    EXPECT_EQ(Lines{}, recoverTwice());
    EXPECT_EQ("installed", readFile(appDir + "/MacOS/launcher"));
}

// Without a journal the staged tree was never swapped in. A journal that
// cannot be read, or that cannot tell the sides apart, settles from the
// folders: here the installed tree lacks nothing, so the staged one goes.
TEST_F(InstallationTest, UnjournaledStagingIsRolledBackAndADamagedJournalSettlesFromTheFolders) {
    struct Case {
        const char* what;
        const char* journal;  // nullptr: none
        const char* line;
    };
    const std::string fromFolders = " from what its folders hold";
    const Case cases[] = {
        {"staging only", nullptr, "Rolled back the interrupted update of the application in "},
        {"journal of another inode", "piece=application\ndevice=1\ninode=1\ncarry=runtime\nend\n",
         "Completed the interrupted update of the application in "},
        {"journal without end", "piece=application\ndevice=1\n",
         "Completed the interrupted update of the application in "},
    };
    for (const Case& c : cases) {
        put(bundle + "/.update/Contents/MacOS/launcher", "staged");
        if (c.journal != nullptr) put(bundle + "/.update.journal", c.journal);
        Lines lines = recoverTwice();
        ASSERT_EQ(1u, lines.size()) << c.what;
        EXPECT_EQ(0u, lines[0].rfind(c.line + bundle, 0)) << c.what << ": " << lines[0];
        EXPECT_EQ(c.journal != nullptr, lines[0].find(fromFolders) != std::string::npos) << c.what;
        EXPECT_FALSE(fs::exists(bundle + "/.update")) << c.what;
        EXPECT_FALSE(fs::exists(bundle + "/.update.journal")) << c.what;
        EXPECT_EQ("installed", readFile(appDir + "/MacOS/launcher")) << c.what;
    }
}

// The new tree swapped in without a runtime, stopped before the carry-over,
// and the journal then damaged in every way a torn write or a bad disk
// leaves it: the old tree holds the only runtime, which ends in Contents,
// and the staged tree goes only then. A journal that names the new
// launcher decides by content: swapped in, so it is completed too.
TEST_F(InstallationTest, TheOnlyRuntimeSurvivesADamagedJournal) {
    const std::string whole = "piece=application\ndevice=0\ninode=0\nnew-launcher-sha1=" +
                              File(appDir + "/MacOS/launcher").getSHA1() +
                              "\nold-launcher-sha1=x\ncarry=runtime\nend\n";
    std::vector<std::string> journals;
    for (size_t cut : {whole.size() - 4, whole.size() - 1, whole.size() / 2, size_t{1}, size_t{0}})
        journals.push_back(whole.substr(0, cut));
    journals.push_back(std::string(40, '\0'));
    journals.push_back(whole);
    for (const std::string& journal : journals) {
        const std::string what = "journal of " + std::to_string(journal.size()) + " bytes";
        const std::string replaced = bundle + "/.update/Contents";
        put(replaced + "/MacOS/launcher", "replaced");
        put(replaced + "/runtime/jre-x64/17/bin/java", "the only java");
        put(replaced + "/game/x", "dropped");
        fs::remove_all(appDir + "/runtime");
        put(bundle + "/.update.journal", journal);
        Lines lines = recoverTwice();
        ASSERT_EQ(1u, lines.size()) << what;
        EXPECT_EQ(0u, lines[0].rfind("Completed the interrupted update of the application in " + bundle, 0))
            << what << ": " << lines[0];
        EXPECT_EQ("the only java", readFile(appDir + "/runtime/jre-x64/17/bin/java")) << what;
        EXPECT_EQ("installed", readFile(appDir + "/MacOS/launcher")) << what;
        EXPECT_FALSE(fs::exists(appDir + "/game")) << what << ": the update drops it";
        EXPECT_FALSE(fs::exists(bundle + "/.update")) << what;
        EXPECT_FALSE(fs::exists(bundle + "/.update.journal")) << what;
    }
}

// A journal that names the new launcher tells the sides apart by content,
// whatever the recorded identity says: not swapped is rolled back.
TEST_F(InstallationTest, JournalNamingTheNewLauncherRollsBackWhenItIsOnlyStaged) {
    put(bundle + "/.update/Contents/MacOS/launcher", "new launcher");
    put(bundle + "/.update/Contents/Extra/x", "new piece");
    struct stat info {};
    ASSERT_EQ(0, lstat(appDir.c_str(), &info));
    put(bundle + "/.update.journal", "piece=application\ndevice=" + std::to_string(info.st_dev) +
                                         "\ninode=" + std::to_string(info.st_ino) + "\nnew-launcher-sha1=" +
                                         File(bundle + "/.update/Contents/MacOS/launcher").getSHA1() + "\nend\n");
    EXPECT_EQ(Lines{"Rolled back the interrupted update of the application in " + bundle}, recoverTwice());
    EXPECT_EQ("installed", readFile(appDir + "/MacOS/launcher"));
    EXPECT_FALSE(fs::exists(appDir + "/Extra"));
    EXPECT_FALSE(fs::exists(bundle + "/.update"));
}

// Where the file system cannot swap, the installed tree is set aside and
// the new one moved in: stopped between the renames (no Contents), the old
// one is put back; stopped after them, the update is completed.
TEST_F(InstallationTest, RenamesOfTheSwapFallbackAreFinishedOrUndone) {
    const std::string newHash = "piece=application\nnew-launcher-sha1=";
    struct Case {
        const char* what;
        bool contentsMoved;  // the new tree is in Contents already
        const char* line;
        const char* launcher;
    };
    const Case cases[] = {
        {"set aside only", false, "Rolled back the interrupted update of the application in ", "installed"},
        {"moved in", true, "Completed the interrupted update of the application in ", "new"},
    };
    for (const Case& c : cases) {
        fs::remove_all(bundle);
        put(bundle + "/.update/Contents.replaced/MacOS/launcher", "installed");
        put(bundle + "/.update/Contents.replaced/runtime/jre-x64/17/bin/java", "java");
        put(bundle + (c.contentsMoved ? "/Contents" : "/.update/Contents") + "/MacOS/launcher", "new");
        put(bundle + "/.update.journal", newHash + File(bundle + (c.contentsMoved ? "/Contents" : "/.update/Contents") +
                                                        "/MacOS/launcher").getSHA1() + "\ncarry=runtime\nend\n");
        EXPECT_EQ(Lines{c.line + bundle}, recoverTwice()) << c.what;
        EXPECT_EQ(c.launcher, readFile(appDir + "/MacOS/launcher")) << c.what;
        EXPECT_EQ("java", readFile(appDir + "/runtime/jre-x64/17/bin/java")) << c.what;
        EXPECT_FALSE(fs::exists(bundle + "/.update")) << c.what;
    }
}

// Links planted where our folders should be are removed themselves, and
// nothing they point to is moved, removed or read as a journal.
TEST_F(InstallationTest, PlantedLinksInTheBundleAreNotFollowed) {
    const std::string victim = base + "/victim";
    put(victim + "/Contents/secret-dir/x", "secret");
    put(victim + "/Contents/notes.txt", "notes");
    fs::create_directory_symlink(victim, bundle + "/.update");
    struct stat info {};
    ASSERT_EQ(0, lstat(appDir.c_str(), &info));
    put(bundle + "/.update.journal", "piece=application\ndevice=" + std::to_string(info.st_dev) +
                                         "\ninode=" + std::to_string(info.st_ino) +
                                         "\ncarry=secret-dir\ncarry=notes.txt\nend\n");
    Lines lines = recoverTwice();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("Removed the link " + bundle + "/.update: it is not ours", lines[0]);
    EXPECT_EQ("secret", readFile(victim + "/Contents/secret-dir/x"));
    EXPECT_EQ("notes", readFile(victim + "/Contents/notes.txt"));
    EXPECT_FALSE(fs::exists(appDir + "/secret-dir"));
    EXPECT_FALSE(fs::exists(appDir + "/notes.txt"));
    EXPECT_FALSE(fs::exists(bundle + "/.update.journal"));

    // A runtime kind folder that is a link: its journal is not acted on.
    put(victim + "/kind/.install.journal", "version=17\nend\n");
    put(victim + "/kind/17_tmp/x", "kept");
    put(victim + "/kind/11/bin/java", "kept");
    fs::create_directories(appDir + "/runtime");
    fs::create_directory_symlink(victim + "/kind", kindDir);
    Installation(log).recover(appDir);
    EXPECT_EQ(Lines{"Left the runtime folder " + kindDir + " alone: it is a link"}, newLogLines());
    EXPECT_EQ("kept", readFile(victim + "/kind/17_tmp/x"));
    EXPECT_EQ("kept", readFile(victim + "/kind/11/bin/java"));
    EXPECT_TRUE(fs::exists(victim + "/kind/.install.journal"));
}

TEST_F(InstallationTest, SwappedUpdateIsCompletedByCarryingOverWhatIsLeft) {
    // The new Contents is in place; the replaced one still holds the
    // runtime, which the journal says to carry over, and Resources, which
    // was carried already.
    const std::string replaced = bundle + "/.update/Contents";
    put(replaced + "/MacOS/launcher", "replaced");
    put(replaced + "/runtime/jre-x64/17/bin/java", "java");
    put(appDir + "/Resources/icon", "icon");
    struct stat info {};
    ASSERT_EQ(0, lstat(appDir.c_str(), &info));
    put(bundle + "/.update.journal", "piece=application\ndevice=" + std::to_string(info.st_dev) +
                                         "\ninode=" + std::to_string(info.st_ino) +
                                         "\ncarry=runtime\ncarry=Resources\ncarry=../escape\nend\n");
    put(bundle + "/.update/../escape", "outside");

    EXPECT_EQ(Lines{"Completed the interrupted update of the application in " + bundle}, recoverTwice());
    EXPECT_EQ("installed", readFile(appDir + "/MacOS/launcher"));
    EXPECT_EQ("java", readFile(appDir + "/runtime/jre-x64/17/bin/java"));
    EXPECT_EQ("icon", readFile(appDir + "/Resources/icon"));
    EXPECT_FALSE(fs::exists(bundle + "/.update"));
    EXPECT_FALSE(fs::exists(bundle + "/.update.journal"));
    EXPECT_EQ("outside", readFile(bundle + "/escape"));
}

// A runtime version names one folder inside the kind folder, nothing else.
TEST(InstallationNamesTest, PlainNameIsOneFolderInsideTheKindFolder) {
    for (const std::string& name : {std::string("17"), std::string("17.0.2+8"), std::string(".hidden")})
        EXPECT_TRUE(Installation::isPlainName(name)) << name;
    for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                    std::string("..\\x"), std::string("17\0x", 4), std::string("/17")})
        EXPECT_FALSE(Installation::isPlainName(name)) << name;
    EXPECT_EQ("/a", host::folderOf("/a/b"));
    EXPECT_EQ("/", host::folderOf("/b"));
    EXPECT_EQ(".", host::folderOf("b"));
}

// The runtime installation's kind folder is made a real one: a link there
// is removed itself, and what it points to is not touched.
TEST_F(InstallationTest, RuntimeFolderThatIsALinkIsReplacedBeforeItIsLocked) {
    put(base + "/outside/17/bin/java", "outside");
    fs::create_directories(appDir + "/runtime");
    fs::create_directory_symlink(base + "/outside", kindDir);
    Installation installation(log);
    std::unique_ptr<host::FileLock> lock = installation.lockRuntimeFolder(kindDir);
    EXPECT_TRUE(lock->held());
    EXPECT_FALSE(fs::is_symlink(kindDir));
    EXPECT_TRUE(fs::is_directory(kindDir));
    EXPECT_EQ("outside", readFile(base + "/outside/17/bin/java"));
    EXPECT_EQ(Lines{"Removed the link " + kindDir + ": it is not ours"}, newLogLines());
}

// The bundle's lock (an updater's whole run) keeps every piece of it
// from recovery; a runtime's own lock keeps that runtime.
TEST_F(InstallationTest, AnotherProcessInstallingIsLeftAlone) {
    put(bundle + "/.update/Contents/MacOS/launcher", "staged");
    put(kindDir + "/.install.journal", "version=17\nend\n");
    {
        host::FileLock bundleLock(bundle);
        ASSERT_TRUE(bundleLock.held());
        Installation(log).recover(appDir);
        EXPECT_EQ(Lines{"An update of the application in " + bundle + " is running; nothing was recovered"},
                  newLogLines());
        EXPECT_EQ("staged", readFile(bundle + "/.update/Contents/MacOS/launcher"));
        EXPECT_TRUE(fs::exists(kindDir + "/.install.journal"));
    }
    fs::remove_all(bundle + "/.update");
    host::FileLock runtimeLock(kindDir);
    ASSERT_TRUE(runtimeLock.held());
    Installation(log).recover(appDir);
    EXPECT_EQ(Lines{"An installation of a runtime in " + kindDir + " is running; nothing was recovered"},
              newLogLines());
    EXPECT_TRUE(fs::exists(kindDir + "/.install.journal"));
}

// The process that holds the updater's lock recovers under it; another
// updater's lock is busy, and while it is held, so is the start directory.
TEST_F(InstallationTest, UpdaterLockIsHeldForTheRunAndRecoveryRunsUnderIt) {
    put(bundle + "/.update/Contents/MacOS/launcher", "staged");
    const std::string start = base + "/work";
    fs::create_directories(start);
    Installation installation(log);
    installation.adoptUpdaterLock(Installation::UpdaterLock(bundle, start, std::chrono::milliseconds(0)));
    installation.recover(appDir);
    EXPECT_EQ(Lines{"Rolled back the interrupted update of the application in " + bundle}, newLogLines());

    Installation::UpdaterLock second(bundle, base + "/elsewhere", std::chrono::milliseconds(100));
    EXPECT_TRUE(second.busy()) << "the same bundle";
    Installation::UpdaterLock third(base + "/Other.app", start, std::chrono::milliseconds(0));
    EXPECT_TRUE(third.busy()) << "the same start directory";
    EXPECT_FALSE(host::FileLock(bundle).held());
    EXPECT_FALSE(Installation::UpdaterLock(base + "/missing.app", "", std::chrono::milliseconds(0)).busy())
        << "a bundle that cannot be opened is not another updater";
}

TEST_F(InstallationTest, RuntimeInPlaceIsCompletedOtherwiseRolledBack) {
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

TEST_F(InstallationTest, StagedRuntimeWithoutAJournalIsRolledBack) {
    put(kindDir + "/17/bin/java", "installed");
    put(kindDir + "/18_tmp/bin/java", "half unpacked");
    put(kindDir + "/tmpdir/x", "not a staging folder");
    EXPECT_EQ(Lines{"Rolled back the interrupted installation of runtime 18"}, recoverTwice());
    EXPECT_FALSE(fs::exists(kindDir + "/18_tmp"));
    EXPECT_EQ("installed", readFile(kindDir + "/17/bin/java"));
    EXPECT_TRUE(fs::exists(kindDir + "/tmpdir/x"));
}

// The set-aside folder of the same version, a real one or a link to an
// installed JDK, is put back.
TEST_F(InstallationTest, RuntimeOfTheSameVersionSetAsideIsPutBack) {
    const std::string jdk = base + "/system-jdk";
    put(jdk + "/bin/java", "installed 17");
    for (bool linked : {false, true}) {
        fs::remove_all(kindDir);
        if (linked) {
            fs::create_directories(kindDir);
            fs::create_directory_symlink(jdk, kindDir + "/17.old");
        } else {
            put(kindDir + "/17.old/bin/java", "installed 17");
        }
        put(kindDir + "/17_tmp/bin/java", "new 17");
        put(kindDir + "/.install.journal", "piece=runtime\nversion=17\nend\n");
        EXPECT_EQ(Lines{"Rolled back the interrupted installation of runtime 17"}, recoverTwice()) << linked;
        EXPECT_EQ("installed 17", readFile(kindDir + "/17/bin/java")) << linked;
        EXPECT_EQ(linked, fs::is_symlink(kindDir + "/17")) << linked;
        EXPECT_FALSE(fs::exists(kindDir + "/17.old")) << linked;
        EXPECT_FALSE(fs::exists(kindDir + "/17_tmp")) << linked;
    }
}

// A damaged runtime journal settles from the folders: a version set aside
// whose place is empty is put back, staged ones go; with the new version in
// place, the set-aside one goes.
TEST_F(InstallationTest, DamagedRuntimeJournalSettlesFromTheFolders) {
    struct Case {
        const char* what;
        bool newInPlace;
        const char* java;
    };
    const Case cases[] = {{"set aside, new still staged", false, "installed 17"},
                          {"new in place, old still aside", true, "new 17"}};
    for (const Case& c : cases) {
        fs::remove_all(kindDir);
        put(kindDir + "/17.old/bin/java", "installed 17");
        put(kindDir + (c.newInPlace ? "/17/bin/java" : "/17_tmp/bin/java"), "new 17");
        put(kindDir + "/.install.journal", "piece=runtime\nversi");
        EXPECT_EQ(Lines{"Settled the interrupted installation of a runtime in " + kindDir +
                        " from what its folders hold; its journal was damaged"},
                  recoverTwice())
            << c.what;
        EXPECT_EQ(c.java, readFile(kindDir + "/17/bin/java")) << c.what;
        Lines names;
        for (const auto& entry : fs::directory_iterator(kindDir)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(Lines{"17"}, names) << c.what;
    }
}

// Every staging folder is settled by the first recovery, whatever the
// journal names; one without a version settles from the folders.
TEST_F(InstallationTest, EveryStagedRuntimeIsSettledWhateverTheJournalSays) {
    struct Case {
        const char* journal;
        Lines lines;
        const char* installed;  // the version folder left
    };
    const Case cases[] = {
        {"piece=runtime\nversion=17\nend\n",
         {"Rolled back the interrupted installation of runtime 17",
          "Rolled back the interrupted installation of runtime 18"},
         "16"},
        {"piece=runtime\nend\n",
         {"Settled the interrupted installation of a runtime in " + kindDir +
          " from what its folders hold; its journal was damaged"},
         "16"},
        {"piece=runtime\nversion=\nend\n",
         {"Settled the interrupted installation of a runtime in " + kindDir +
          " from what its folders hold; its journal was damaged"},
         "16"},
    };
    for (const Case& c : cases) {
        fs::remove_all(kindDir);
        put(kindDir + "/16/bin/java", "installed");
        put(kindDir + "/17_tmp/bin/java", "staged 17");
        put(kindDir + "/18_tmp/bin/java", "staged 18");
        put(kindDir + "/.install.journal", c.journal);
        EXPECT_EQ(c.lines, recoverTwice()) << c.journal;
        Lines names;
        for (const auto& entry : fs::directory_iterator(kindDir)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(Lines{c.installed}, names) << c.journal;
        EXPECT_EQ("installed", readFile(kindDir + "/16/bin/java")) << c.journal;
    }
}

TEST_F(InstallationTest, RuntimeJournalNamingNoPlainFolderTouchesNothingOutside) {
    put(base + "/victim/bin/java", "victim");
    put(kindDir + "/11/bin/java", "old");
    for (const char* version : {"../../../../victim", "..", ""}) {
        put(kindDir + "/.install.journal", std::string("version=") + version + "\nend\n");
        Installation(log).recover(appDir);
        newLogLines();
        EXPECT_EQ("victim", readFile(base + "/victim/bin/java")) << version;
        EXPECT_EQ("old", readFile(kindDir + "/11/bin/java")) << version;
        EXPECT_FALSE(fs::exists(kindDir + "/.install.journal")) << version;
    }
}

// Every file a crashed download or installation can leave goes, a link as
// a link; the installed archive, a resumable partial download and what a
// link points to stay.
TEST_F(InstallationTest, DownloadLeftoversAreRemovedButNotAResumablePartial) {
    const std::string work = base + "/work", tmp = base + "/tmp";
    for (const char* name : {"/launchertmp.jar", "/launchertmp.jar.lzma"}) put(work + name, "half");
    for (const char* name : {"/tmpLauncher.tmp", "/_tmpJava.lzma"}) put(tmp + name, "half");
    put(tmp + "/_tmpJava.lzma.partial", "resumable");
    put(work + "/launcher.jar", "installed jar");
    put(base + "/victim", "victim");
    fs::create_symlink(base + "/victim", tmp + "/_tmpJava.zip");
    Installation(log).removeDownloadLeftovers(tmp, work);
    Lines left;
    for (const std::string& folder : {work, tmp})
        for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ((Lines{"_tmpJava.lzma.partial", "launcher.jar"}), left);
    EXPECT_EQ("victim", readFile(base + "/victim"));
    EXPECT_EQ(5u, newLogLines().size());
}

}  // namespace
