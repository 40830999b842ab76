/*
 * Tests how an application bundle is started, first by reading the executable's name out of
 * property list text, then by real launches of a bundle built in a temporary directory. The
 * bundle's executable is a shell script that writes what it was given to a record file. A test
 * therefore learns what reached the application by waiting for that file, and that nothing ran by
 * its absence. The process checks read /proc, so the tests need Linux.
 */
#include "host/Workspace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "testing/HostileEntries.h"
#include "testing/TempDir.h"

namespace {

using testing_support::TempDir;
using testing_support::readFile;
using testing_support::writeFile;

// Children of this process that have ended but were not reaped.
int zombieChildren() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string stat = readFile(entry.path().string() + "/stat");
        // The process name stands in parentheses and may itself hold blanks or a ')', so the
        // fields are read from the last ')' on. For "12 (a) b) Z 7" the scan gets state Z and
        // parent 7.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == getpid() && state == 'Z')
            ++count;
    }
    return count;
}

// The body goes in unescaped, so a case can bring its own comments, entities and broken markup.
std::string plistWith(const std::string& dictBody) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           dictBody + "\n</dict>\n</plist>\n";
}

TEST(BundleExecutableNameTest, ReadsTheStringAfterTheKey) {
    struct Case {
        const char* dict;
        const char* expected;
    };
    // An empty expected name means that none was found or that it was refused. The "&#47;bin" case
    // is a slash only once decoded, so the refusal has to look at the decoded name and not at the
    // raw text.
    const Case cases[] = {
        {"<key>CFBundleExecutable</key><string>launcher</string>", "launcher"},
        {"<key>CFBundleName</key><string>Other</string>\n"
         "  <key>CFBundleExecutable</key>\n\t<string>nativeUpdater</string>",
         "nativeUpdater"},
        {"<key>CFBundleExecutable</key><!-- the binary --> <string>run me</string>", "run me"},
        {"<key>CFBundleExecutable</key><string>a&amp;b</string>", "a&b"},
        // A key in a comment is no key.
        {"<!-- <key>CFBundleExecutable</key><string>old</string> -->\n"
         "  <key>CFBundleExecutable</key><string>launcher</string>",
         "launcher"},
        {"<!-- <key>CFBundleExecutable</key><string>old</string> --><key>CFBundleName</key><string>x</string>", ""},
        {"<!-- <key>CFBundleExecutable</key><string>unclosed</string>", ""},
        // Missing or not a plain string.
        {"<key>CFBundleName</key><string>launcher</string>", ""},
        {"<key>CFBundleExecutable</key><integer>3</integer>", ""},
        {"<key>CFBundleExecutable</key><string/>", ""},
        {"<key>CFBundleExecutable</key><string></string>", ""},
        {"<key>CFBundleExecutable</key><string>launcher", ""},
        {"<key>CFBundleExecutable</key><string>a<b/></string>", ""},
        {"<key>CFBundleExecutable</key><string>a&unknown;</string>", ""},
        {"<key>CFBundleExecutable</key>", ""},
        // Names that would leave Contents/MacOS.
        {"<key>CFBundleExecutable</key><string>../../evil</string>", ""},
        {"<key>CFBundleExecutable</key><string>..</string>", ""},
        {"<key>CFBundleExecutable</key><string>.</string>", ""},
        {"<key>CFBundleExecutable</key><string>/bin/sh</string>", ""},
        {"<key>CFBundleExecutable</key><string>sub/launcher</string>", ""},
        {"<key>CFBundleExecutable</key><string>&#47;bin</string>", ""},
        {"<key>CFBundleExecutable</key><string>line\nbreak</string>", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, host::bundleExecutableName(plistWith(c.dict))) << c.dict;
    }
    // Text without even the property list frame gives no name either.
    EXPECT_EQ("", host::bundleExecutableName(""));
}

// A bundle whose executable is a shell script that records its arguments,
// one per line, then its session id and whether descriptor 77 was open.
class LaunchApplicationTest : public ::testing::Test {
protected:
    // The file's name and the name in the property list are separate, so that a test can make them
    // disagree. Neither is escaped: plistName must stay free of markup characters, unless a test
    // wants them.
    void makeBundle(const std::string& executableName, const std::string& plistName,
                    mode_t mode = 0755) {
        std::filesystem::create_directories(mBundle + "/Contents/MacOS");
        writeFile(mBundle + "/Contents/Info.plist",
                  plistWith("<key>CFBundleExecutable</key><string>" + plistName + "</string>"));
        std::string script = mBundle + "/Contents/MacOS/" + executableName;
        // The script writes to a temporary name and renames it at the end, so a record that exists
        // is complete. The session id is field 6 of the stat line as cut counts blanks; a blank in
        // the executable's name would shift it.
        writeFile(script,
                  "#!/bin/sh\n"
                  "out='" + mRecord + "'\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
                  "echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\" >> \"$out.tmp\"\n"
                  "if [ -e /proc/$$/fd/77 ]; then echo fd77=open; else echo fd77=closed; fi >> \"$out.tmp\"\n"
                  "mv \"$out.tmp\" \"$out\"\n");
        // chmod ignores the umask, so the script has exactly the mode the test asked for.
        chmod(script.c_str(), mode);
    }

    // The record appears once the detached script has finished.
    bool waitForRecord() {
        // The steady clock keeps a change of the system time from stretching or cutting the wait.
        // The 20 seconds only bound a failing test; a record that is there ends the wait at the
        // next look, 10 ms apart.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(mRecord)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Must stay declared first, because the two paths below are initialised from it. The blank in
    // the bundle's name makes every launch cover a path with a blank.
    TempDir mDir;
    std::string mBundle = mDir.file("Some App.app");
    std::string mRecord = mDir.file("record.txt");
};

TEST_F(LaunchApplicationTest, StartsDetachedWithArgumentsUntouched) {
    makeBundle("runner", "runner");
    // A descriptor without close-on-exec must not reach the application.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // The copy made by dup2 has no close-on-exec flag, whatever the original had. 77 is the number
    // the script looks for in its own /proc entry.
    ASSERT_EQ(77, dup2(fd, 77));
    close(fd);

    // Each value would change if a shell or a careless join handled it: the tilde and the command
    // substitution would be expanded, the quotes stripped, the blank split and the empty argument
    // lost.
    const std::vector<std::string> arguments = {"--workDir", "~/with space", "$(touch pwned)",
                                                "'quoted'", "", "ü🎮"};
    bool started = host::launchApplication(mBundle, arguments);
    // Closed before the assertion, which would leave the test at once and the descriptor open for
    // the tests after it.
    close(77);
    ASSERT_TRUE(started);
    // The launch itself leaves no child of ours behind to reap.
    EXPECT_EQ(0, zombieChildren());

    ASSERT_TRUE(waitForRecord());
    std::string expected;
    // One line for each argument, as the script prints them; the empty argument shows as a bare
    // line break.
    for (const std::string& a : arguments) expected += a + "\n";
    std::string record = readFile(mRecord);
    // With start position 0, rfind can match only at the beginning, so this is a prefix test. It
    // must be an ASSERT, since the substr below would throw on a record shorter than the expected
    // text.
    ASSERT_EQ(0u, record.rfind(expected, 0)) << record;
    std::string rest = record.substr(expected.size());
    // The line after the arguments holds the script's session id. If this process is in session
    // 500, "sid=500" would mean that the application still shares it.
    EXPECT_NE("sid=" + std::to_string(getsid(0)) + "\n", rest.substr(0, rest.find('\n') + 1));
    EXPECT_NE(std::string::npos, rest.find("fd77=closed")) << rest;
    EXPECT_FALSE(std::filesystem::exists(mDir.file("pwned")));
}

TEST_F(LaunchApplicationTest, RefusesWhatCannotStart) {
    struct Case {
        const char* what;
        const char* fileName;
        const char* plistName;
        mode_t mode;
    };
    // In the last case the path does lead back to an existing, executable script, so only a check
    // of the name itself can refuse it.
    const Case cases[] = {
        {"plist names a missing file", "runner", "other", 0755},
        {"executable bit missing", "runner", "runner", 0644},
        {"name leaves the bundle", "runner", "../MacOS/runner", 0755},
    };
    for (const Case& c : cases) {
        // Removes the previous case's script, which could otherwise satisfy a property list naming
        // it.
        std::filesystem::remove_all(mBundle);
        makeBundle(c.fileName, c.plistName, c.mode);
        EXPECT_FALSE(host::launchApplication(mBundle, {"x"})) << c.what;
    }
    EXPECT_FALSE(host::launchApplication(mDir.file("Missing.app"), {}));
    // Every bundle built here records to the same path, so one look covers all the cases.
    EXPECT_FALSE(std::filesystem::exists(mRecord));
}

// An Info.plist that is a link (even to a good property list), a FIFO or
// /dev/zero starts nothing and never blocks or fills memory.
TEST_F(LaunchApplicationTest, AnInfoPlistThatIsNoRegularFileOfItsOwnStartsNothing) {
    makeBundle("runner", "runner");
    const std::string plist = mBundle + "/Contents/Info.plist";
    const std::string outside = mDir.file("Info.plist.outside");
    // The good property list moves out of the bundle and serves as the target of the links. A
    // refused link is then refused for its kind and not for its content.
    std::filesystem::rename(plist, outside);
    for (testing_support::Hostile kind : testing_support::allHostileEntries()) {
        // In the first round there is nothing to remove, which is no error. For a link this
        // removes the link and leaves its target.
        std::filesystem::remove(plist);
        ASSERT_TRUE(testing_support::makeHostileEntry(kind, plist, outside));
        // A hard link is a regular file under a second name, so it is the one kind expected to
        // give a path; all others must give an empty one.
        const bool secondName = kind == testing_support::Hostile::HardLinkToOutside;
        EXPECT_EQ(secondName, !host::bundleExecutablePath(mBundle).empty()) << describe(kind);
    }
    std::filesystem::remove(plist);
    // The loop asks only for the path. This goes through the launch itself, with a link whose
    // target would be a good property list.
    ASSERT_TRUE(testing_support::makeHostileEntry(testing_support::Hostile::LinkToOutside, plist, outside));
    EXPECT_FALSE(host::launchApplication(mBundle, {"x"}));
    EXPECT_FALSE(std::filesystem::exists(mRecord));
}

}  // namespace
