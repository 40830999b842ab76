/*
 * Moves the process into temporary folders and compares the current directory with the expected
 * one, after changes that succeed and changes that are refused. The directory is shared by the
 * whole process, so each test restores the earlier one through a guard object.
 */
#include "host/CurrentDirectory.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Puts the current directory back when the test ends.
class CurrentDirectoryRestorer {
public:
    CurrentDirectoryRestorer() : mSaved(fs::current_path()) {}
    ~CurrentDirectoryRestorer() { fs::current_path(mSaved); }
    CurrentDirectoryRestorer(const CurrentDirectoryRestorer&) = delete;
    CurrentDirectoryRestorer& operator=(const CurrentDirectoryRestorer&) = delete;

private:
    fs::path mSaved;
};

TEST(CurrentDirectoryTest, ChangesTheDirectoryRelativePathsResolveAgainst) {
    CurrentDirectoryRestorer restorer;
    testing_support::TempDir dir;
    fs::create_directories(dir.file("a/b"));

    ASSERT_TRUE(host::changeCurrentDirectory(dir.file("a")));
    // The system reports the current directory with links resolved, so the expected path is made
    // canonical too.
    EXPECT_EQ(fs::canonical(dir.file("a")), fs::current_path());
    // The relative "b" exists only below a, so this succeeds only if the first change took effect.
    ASSERT_TRUE(host::changeCurrentDirectory("b"));
    EXPECT_EQ(fs::canonical(dir.file("a/b")), fs::current_path());
}

TEST(CurrentDirectoryTest, RefusedChangeKeepsTheOldDirectory) {
    CurrentDirectoryRestorer restorer;
    testing_support::TempDir dir;
    testing_support::writeFile(dir.file("file"), "x");
    ASSERT_TRUE(host::changeCurrentDirectory(dir.path()));

    // A missing entry, a regular file and an empty path, each of which chdir refuses.
    for (const std::string& target : {dir.file("missing"), dir.file("file"), std::string()}) {
        EXPECT_FALSE(host::changeCurrentDirectory(target)) << target;
        EXPECT_EQ(fs::canonical(dir.path()), fs::current_path()) << target;
    }
}

}  // namespace
