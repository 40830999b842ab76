/*
 * Checks what LogFile leaves on disk: the byte order mark, the text exactly as inserted, and what
 * becomes of anything already at the log's path. Most tests close the log by ending a scope or a
 * temporary and then read the file back; those about flushing read it while the log is still open.
 * The first value of a statement goes through LogFile and is flushed there, and the rest goes to
 * the plain stream it returns.
 */
#include "util/LogFile.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Written each time an enabled log is opened, so it starts the expected texts below.
const std::string kMark = "\xEF\xBB\xBF";

TEST(LogFileTest, ANewLogReplacesTheFileWithTheMarkAndPlainLines) {
    TempDir temp;
    const std::string path = temp.file("nativelog.txt");
    ASSERT_TRUE(writeFile(path, "last run's text\n"));
    {
        LogFile log(path, false, false);
        log << "Unpack " << "/opt/app/runtime" << std::endl;
        log << "Java bin dir: " << std::string("/opt/jre/bin") << std::endl;
        const char* cString = "c string";
        // Covers a number as the first value, which goes through LogFile's own template, and
        // others further along the chain.
        log << 42 << " " << -7 << " " << cString << std::endl;
    }
    EXPECT_EQ(kMark + "Unpack /opt/app/runtime\nJava bin dir: /opt/jre/bin\n42 -7 c string\n", readFile(path));
}

// Each log is a temporary that closes at the end of its statement, so the second one opens a
// finished file and puts its mark in the middle.
TEST(LogFileTest, AppendingAddsAFurtherMark) {
    TempDir temp;
    const std::string path = temp.file("log.txt");
    { LogFile(path, false, false) << "first" << std::endl; }
    { LogFile(path, true, false) << "second" << std::endl; }
    EXPECT_EQ(kMark + "first\n" + kMark + "second\n", readFile(path));
}

TEST(LogFileTest, EachValueIsOnDiskAtOnce) {
    TempDir temp;
    const std::string path = temp.file("log.txt");
    LogFile log(path, false, false);
    // The constructor flushes the mark, so it is there before anything is logged.
    EXPECT_EQ(kMark, readFile(path));
    log << "partial";
    // No std::endl was sent, so LogFile itself must have flushed the value.
    EXPECT_EQ(kMark + "partial", readFile(path));
    log << " rest" << std::endl;
    EXPECT_EQ(kMark + "partial rest\n", readFile(path));
}

TEST(LogFileTest, WriteLineAddsNoLineEnd) {
    TempDir temp;
    const std::string path = temp.file("log.txt");
    LogFile log(path, false, false);
    log.writeLine("abc");
    EXPECT_EQ(kMark + "abc", readFile(path));
    // writeLine() returns the stream, so the line goes on with "e" and ends only at std::endl.
    log.writeLine("d") << "e" << std::endl;
    EXPECT_EQ(kMark + "abcde\n", readFile(path));
}

TEST(LogFileTest, ADisabledLogCreatesNothing) {
    TempDir temp;
    const std::string path = temp.file("log.txt");
    {
        LogFile log(path, false, true);
        // Inserting must stay harmless with no file open, both through LogFile and along the
        // returned stream.
        log << "value " << 1 << " chained" << std::endl;
        log.writeLine("line") << "more" << std::endl;
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(LogFileTest, AnUnusablePathIsSilent) {
    TempDir temp;
    fs::create_directory(temp.file("folder"));
    {
        LogFile onFolder(temp.file("folder"), false, false);
        onFolder << "dropped " << 3 << std::endl;
        LogFile inMissingFolder(temp.file("missing/log.txt"), false, false);
        inMissingFolder << "dropped" << std::endl;
    }
    EXPECT_TRUE(fs::is_directory(temp.file("folder")));
    // The log neither replaces a folder nor puts a file of its own inside it.
    EXPECT_TRUE(fs::is_empty(temp.file("folder")));
    EXPECT_FALSE(fs::exists(temp.file("missing")));
}

// Whatever is at the log's name that is not a regular file of its own is
// replaced by a new log, with one system-log line; an outside file behind a
// link is never written, and nothing blocks on a FIFO.
TEST(LogFileTest, ALinkOrSpecialFileIsReplacedAndTheOutsideFileUntouched) {
    TempDir temp;
    const std::string outside = temp.file("outside.txt");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    // A hard link is a regular file to any query, but it shares its content with the outside file,
    // so emptying or appending in place would change that one too.
    const Case cases[] = {
        {"link", [&](const std::string& p) { fs::create_symlink(outside, p); }},
        {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
        {"dangling link", [&](const std::string& p) { fs::create_symlink(temp.file("gone"), p); }},
        {"fifo", [](const std::string& p) { ASSERT_EQ(0, ::mkfifo(p.c_str(), 0600)); }},
        {"hard link", [&](const std::string& p) { fs::create_hard_link(outside, p); }},
    };
    // Appending gives the same result, since the new file starts empty and so holds a single mark.
    for (bool append : {false, true}) {
        for (const Case& c : cases) {
            // Written afresh in each round, so that damage from one row cannot carry over to the
            // next.
            ASSERT_TRUE(writeFile(outside, "outside text\n"));
            const std::string path = temp.file("nativelog.txt");
            // Takes away the previous round's log, and does nothing in the first round. A link
            // would be removed itself, not its target.
            fs::remove(path);
            c.make(path);
            ::testing::internal::CaptureStderr();
            { LogFile(path, append, false) << "line" << std::endl; }
            const std::string systemLog = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(kMark + "line\n", readFile(path)) << c.name;
            // symlink_status does not follow links, so a link left in place would fail here even
            // if it led to a regular file.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.name;
            EXPECT_EQ("outside text\n", readFile(outside)) << c.name;
            EXPECT_FALSE(fs::exists(temp.file("gone"))) << c.name;
            // One line end means one message, however many steps the replacement took.
            EXPECT_EQ(1, std::count(systemLog.begin(), systemLog.end(), '\n')) << systemLog;
            EXPECT_NE(std::string::npos, systemLog.find("The log " + path + " was ")) << systemLog;
            EXPECT_NE(std::string::npos, systemLog.find("a new log file replaces it")) << systemLog;
        }
    }
}

// A backslash is an ordinary character in a POSIX file name, so without normalising the log would
// land beside the temporary directory under an odd name.
TEST(LogFileTest, ThePathIsNormalised) {
    TempDir temp;
    { LogFile(temp.path() + "\\log.txt", false, false) << "x" << std::endl; }
    EXPECT_EQ(kMark + "x\n", readFile(temp.file("log.txt")));
}

}  // namespace
