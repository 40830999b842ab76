/*
 * Exercises the host file-system calls against real files in a fresh temporary directory per test.
 * The tests compare two things around each call: file contents, and the host::FileIdentity taken
 * from a path, which shows whether a name now leads to another item or to the same one. Refusals
 * are checked together with their side effects, so a failed call must also leave the names as they
 * were.
 */
#include "host/DurableFiles.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "host/FaultInjection.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDir.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

TEST(DurableFilesTest, ExchangeSwapsWholeDirectoriesAndKeepsTheirIdentity) {
    TempDir temp;
    fs::create_directories(temp.file("old/MacOS"));
    fs::create_directories(temp.file("new/MacOS"));
    ASSERT_TRUE(writeFile(temp.file("old/MacOS/launcher"), "old"));
    ASSERT_TRUE(writeFile(temp.file("new/MacOS/launcher"), "new"));
    // The identities are taken before the swap because afterwards each path leads to the other
    // directory. Comparing them later shows that the directories themselves changed places, which
    // matching file contents alone could not tell from a copy.
    host::FileIdentity oldBefore, newBefore, oldAfter;
    ASSERT_TRUE(host::identityOf(temp.file("old"), oldBefore));
    ASSERT_TRUE(host::identityOf(temp.file("new"), newBefore));
    EXPECT_FALSE(oldBefore == newBefore);

    ASSERT_TRUE(host::exchangePaths(temp.file("new"), temp.file("old")));

    EXPECT_EQ("new", readFile(temp.file("old/MacOS/launcher")));
    EXPECT_EQ("old", readFile(temp.file("new/MacOS/launcher")));
    // The item now at "old" must be the very directory that was at "new", with the launcher file
    // still inside it.
    ASSERT_TRUE(host::identityOf(temp.file("old"), oldAfter));
    EXPECT_TRUE(oldAfter == newBefore);
}

TEST(DurableFilesTest, ExchangeAndIdentityRefuseMissingItems) {
    TempDir temp;
    fs::create_directory(temp.file("present"));
    host::FileIdentity identity;
    EXPECT_FALSE(host::identityOf(temp.file("missing"), identity));
    // One side exists and the other does not, so a plain rename would succeed here. The two checks
    // that follow prove that the exchange did not fall back to one.
    EXPECT_FALSE(host::exchangePaths(temp.file("present"), temp.file("missing")));
    EXPECT_TRUE(fs::is_directory(temp.file("present")));
    EXPECT_FALSE(fs::exists(temp.file("missing")));
}

// The swap tells a missing item (a failure) from a file system that cannot
// swap, which the test build's seam stands in for; neither changes anything.
TEST(DurableFilesTest, ExchangeReportsAFileSystemThatCannotSwap) {
    TempDir temp;
    ASSERT_TRUE(writeFile(temp.file("a"), "a"));
    ASSERT_TRUE(writeFile(temp.file("b"), "b"));
    EXPECT_EQ(host::ExchangeResult::Failed, host::tryExchangePaths(temp.file("a"), temp.file("missing")));
    // Without fault injection the variable is never read, so this part would see a real swap and
    // is skipped. The inner block ends the setting before the last exchange, which must succeed on
    // the same two files.
    if (host::faultInjectionBuilt()) {
        testing_support::ScopedEnvironment seam("ORVANTA_FAULT_NO_EXCHANGE", "1");
        EXPECT_EQ(host::ExchangeResult::Unsupported, host::tryExchangePaths(temp.file("a"), temp.file("b")));
        // "a" still holding its own text shows that the unsupported result came before any change.
        EXPECT_EQ("a", readFile(temp.file("a")));
    }
    EXPECT_EQ(host::ExchangeResult::Exchanged, host::tryExchangePaths(temp.file("a"), temp.file("b")));
    EXPECT_EQ("b", readFile(temp.file("a")));
}

TEST(DurableFilesTest, RenameReplacesARunningStyleFileWithoutWritingIntoIt) {
    TempDir temp;
    ASSERT_TRUE(writeFile(temp.file("tool"), "old"));
    ASSERT_TRUE(writeFile(temp.file("tool.new"), "new"));
    host::FileIdentity before, after;
    ASSERT_TRUE(host::identityOf(temp.file("tool"), before));
    ASSERT_TRUE(host::renamePath(temp.file("tool.new"), temp.file("tool")));
    ASSERT_TRUE(host::identityOf(temp.file("tool"), after));
    EXPECT_FALSE(before == after) << "a new inode, so a running copy keeps the old one";
    EXPECT_EQ("new", readFile(temp.file("tool")));
    EXPECT_FALSE(fs::exists(temp.file("tool.new")));
}

TEST(DurableFilesTest, WriteDurablyReplacesWholeAndLeavesNothingBeside) {
    TempDir temp;
    const std::string path = temp.file("journal");
    ASSERT_TRUE(host::writeFileDurably(path, "first"));
    ASSERT_TRUE(host::writeFileDurably(path, "second, longer"));
    EXPECT_EQ("second, longer", readFile(path));
    // A directory iterator leaves out "." and "..", so a distance of 1 means that the journal is
    // the sole entry and no temporary file was left by either write.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()));

    // The parent directory is not made on demand: the write fails and "missing" stays absent.
    EXPECT_FALSE(host::writeFileDurably(temp.file("missing/journal"), "x"));
    EXPECT_FALSE(fs::exists(temp.file("missing")));
}

TEST(DurableFilesTest, SyncsAnswerForWhatExists) {
    TempDir temp;
    ASSERT_TRUE(writeFile(temp.file("f"), "x"));
    EXPECT_TRUE(host::syncFile(temp.file("f")));
    EXPECT_TRUE(host::syncDirectory(temp.path()));
    EXPECT_TRUE(host::syncFileSystem(temp.path()));
    EXPECT_FALSE(host::syncFile(temp.file("missing")));
    // An existing regular file is still refused where a directory is asked for.
    EXPECT_FALSE(host::syncDirectory(temp.file("f")));
}

}  // namespace
