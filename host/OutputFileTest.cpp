/*
 * Runs host::OutputFile against real files in a temporary folder and checks what opening does with
 * whatever already lies at the path. The tests put an item there, open it with create(), append()
 * or overwrite(), write a few bytes and compare the file read back from disk with the expected
 * text. Write failures are provoked in two ways: with /dev/full, and with a file size limit set in
 * a forked child so that it does not reach the other tests.
 */
#include "host/OutputFile.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/TempDir.h"

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

TEST(OutputFileTest, CreateReplacesAPlantedLinkAndNeverWritesThroughIt) {
    TempDir dir;
    const std::string outside = dir.file("outside.txt");
    writeFile(outside, "the player's own file");
    struct Case {
        const char* what;
        std::string linkTarget;
    };
    // Opening the dangling link with O_CREAT and following it would bring "nowhere" into being,
    // which the last check of the loop would notice.
    const Case cases[] = {{"a link to a file", outside}, {"a dangling link", dir.file("nowhere")}};
    for (const Case& c : cases) {
        const std::string path = dir.file("tmpLauncher.tmp");
        // The second round finds the regular file the first one left, and create_symlink fails on
        // a name in use.
        std::filesystem::remove(path);
        std::filesystem::create_symlink(c.linkTarget, path);
        host::OutputFile file;
        ASSERT_TRUE(file.create(path)) << c.what << ": " << file.error();
        ASSERT_TRUE(file.write("new", 3)) << c.what;
        file.close();
        EXPECT_FALSE(std::filesystem::is_symlink(path)) << c.what;
        EXPECT_EQ("new", readFile(path)) << c.what;
        EXPECT_EQ("the player's own file", readFile(outside)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere"))) << c.what;
    }
}

TEST(OutputFileTest, CreateEmptiesAnOldFileAndRefusesAFolder) {
    TempDir dir;
    writeFile(dir.file("a"), "old bytes");
    host::OutputFile file;
    ASSERT_TRUE(file.create(dir.file("a")));
    EXPECT_EQ(0u, file.size());
    std::filesystem::create_directory(dir.file("folder"));
    // The object is still open on "a" at this point; the refused call must leave it closed, not
    // writing on to the earlier file.
    EXPECT_FALSE(file.create(dir.file("folder")));
    EXPECT_FALSE(file.isOpen());
    EXPECT_NE(std::string::npos, file.error().find(dir.file("folder"))) << file.error();
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder")));
}

TEST(OutputFileTest, TruncateStartsOverAtTheFirstByte) {
    TempDir dir;
    host::OutputFile file;
    ASSERT_TRUE(file.create(dir.file("a")));
    ASSERT_TRUE(file.write("a first body", 12));
    ASSERT_TRUE(file.truncate());
    // Had the write position stayed at 12, the file would read back as twelve zero bytes followed
    // by "second".
    ASSERT_TRUE(file.write("second", 6));
    ASSERT_TRUE(file.flush());
    EXPECT_EQ("second", readFile(dir.file("a")));
}

TEST(OutputFileTest, AppendContinuesARegularFileOnlyAndTruncateStartsOver) {
    TempDir dir;
    writeFile(dir.file("part"), "first half,");
    host::OutputFile file;
    ASSERT_TRUE(file.append(dir.file("part")));
    ASSERT_TRUE(file.write(" second half", 12));
    // 11 bytes found in the file plus the 12 just written.
    EXPECT_EQ(23u, file.size()) << "buffered bytes count";
    EXPECT_EQ("first half, second half", readFile(dir.file("part")));
    // Drops the bytes that were there before append() too, not just those added since.
    ASSERT_TRUE(file.truncate());
    ASSERT_TRUE(file.write("anew", 4));
    EXPECT_TRUE(file.sync());
    EXPECT_EQ("anew", readFile(dir.file("part")));

    writeFile(dir.file("secret"), "keep");
    std::filesystem::create_symlink(dir.file("secret"), dir.file("link"));
    EXPECT_FALSE(file.append(dir.file("link")));
    EXPECT_FALSE(file.append(dir.file("missing")));
    // Neither a fifo (refused at once, not waited on) nor a file with a
    // second name.
    ASSERT_EQ(0, ::mkfifo(dir.file("fifo").c_str(), 0600));
    EXPECT_FALSE(file.append(dir.file("fifo")));
    // Gives the file of "secret" a link count of 2, so bytes appended through one name would show
    // under the other.
    std::filesystem::create_hard_link(dir.file("secret"), dir.file("second-name"));
    EXPECT_FALSE(file.append(dir.file("second-name")));
    std::filesystem::create_directory(dir.file("folder"));
    EXPECT_FALSE(file.append(dir.file("folder")));
    EXPECT_FALSE(file.create(dir.file("folder")));
    EXPECT_FALSE(file.write("x", 1));
    EXPECT_EQ("keep", readFile(dir.file("secret")));
}

// What overwrite() finds at the path: what a link or another name points to
// stays untouched, a device is written as it is, a fifo is replaced unopened,
// a folder is refused.
TEST(OutputFileTest, OverwriteNeverWritesThroughALinkAndKeepsADevice) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string outside = dir.file("outside.txt");
    writeFile(outside, "the player's own file");
    const std::string path = dir.file("_tmpJava.zip");
    struct Case {
        const char* what;
        // Puts the item of the case at path; the lambdas below capture nothing, so they convert to
        // this plain function pointer.
        void (*plant)(const std::string& outside, const std::string& path);
        bool opens;
    };
    const Case cases[] = {
        {"nothing", [](const std::string&, const std::string&) {}, true},
        {"an old file", [](const std::string&, const std::string& p) { writeFile(p, "old"); }, true},
        {"a link to a file", [](const std::string& o, const std::string& p) { fs::create_symlink(o, p); },
         true},
        {"a hard link", [](const std::string& o, const std::string& p) { fs::create_hard_link(o, p); },
         true},
        {"a link to a device",
         [](const std::string&, const std::string& p) { fs::create_symlink("/dev/null", p); }, true},
        {"a dangling link",
         [](const std::string& o, const std::string& p) { fs::create_symlink(o + ".missing", p); }, true},
        {"a folder", [](const std::string&, const std::string& p) { fs::create_directory(p); }, false},
        {"a fifo", [](const std::string&, const std::string& p) { ::mkfifo(p.c_str(), 0600); }, true},
    };
    for (const Case& c : cases) {
        // Takes away a folder as well, but of a symbolic link only the link itself, so outside
        // survives from case to case.
        fs::remove_all(path);
        c.plant(outside, path);
        host::OutputFile file;
        ASSERT_EQ(c.opens, file.overwrite(path)) << c.what << ": " << file.error();
        if (c.opens) {
            ASSERT_TRUE(file.write("new", 3)) << c.what;
            EXPECT_TRUE(file.close()) << c.what;
            // symlink_status does not follow links: a link left in place fails here even when its
            // target is a regular file.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.what;
            EXPECT_EQ("new", readFile(path)) << c.what;
        } else {
            EXPECT_FALSE(file.isOpen()) << c.what;
            EXPECT_FALSE(file.error().empty()) << c.what;
        }
        // In the hard link case this shows that the name was parted from the shared file first;
        // emptying the file in place would have emptied outside too.
        EXPECT_EQ("the player's own file", readFile(outside)) << c.what;
        EXPECT_FALSE(fs::exists(outside + ".missing")) << c.what;
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    host::OutputFile device;
    ASSERT_TRUE(device.overwrite("/dev/full")) << device.error();
    // /dev/full answers a write with ENOSPC, yet this call succeeds because the byte only reaches
    // the buffer; the error comes out when close() writes it.
    EXPECT_TRUE(device.write("x", 1));
    EXPECT_FALSE(device.close()) << "the device's own answer";
    EXPECT_TRUE(device.diskFull());
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// A child under a 64 KiB file size limit: the write that crosses it fails
// and counts as a full disk.
TEST(OutputFileTest, AWriteBeyondTheSizeLimitFailsAsAFullDisk) {
    TempDir dir;
    const std::string path = dir.file("big");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Crossing the limit raises SIGXFSZ, which ends the process by default; once ignored, the
        // system call fails with EFBIG instead.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        host::OutputFile file;
        // The child reports by exit code, as a failed assertion in it would not reach the parent:
        // 10 for create, 11 for a write within the limit, 12 for none failing beyond it, 13 for a
        // wrong report.
        if (!file.create(path)) _exit(10);
        std::string chunk(16 * 1024, 'b');
        // Four chunks of 16 KiB fill the 64 KiB exactly, and flushing each one proves that they
        // fit before the fifth is tried.
        for (int i = 0; i < 4; ++i)
            if (!file.write(chunk.data(), chunk.size()) || !file.flush()) _exit(11);
        // Buffered, the byte past the limit fails when it is written out.
        if (file.write(chunk.data(), chunk.size()) && file.flush()) _exit(12);
        _exit(file.diskFull() && !file.error().empty() ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // The exit code has a meaning only after a normal exit, so a child ended by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(64u * 1024, std::filesystem::file_size(path));
}

}  // namespace
