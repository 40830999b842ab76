/*
 * Checks the mode and content of a newly created private file, and that items already at the path
 * stay as they were.
 */
#include "host/PrivateFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

TEST(PrivateFileTest, CreatesAFileOnlyItsOwnerCanRead) {
    TempDir dir;
    const std::string path = dir.path() + "/key.pem";
    std::string error;
    ASSERT_TRUE(host::createPrivateFile(path, "secret\n", error)) << error;
    EXPECT_EQ("secret\n", testing_support::readFile(path));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
              fs::status(path).permissions() & fs::perms::mask);
    EXPECT_FALSE(host::isReadableByOthers(path));
    // One added bit, group read, must be enough to change the answer.
    fs::permissions(path, fs::perms::group_read, fs::perm_options::add);
    EXPECT_TRUE(host::isReadableByOthers(path));
}

TEST(PrivateFileTest, NeverReplacesOrFollowsWhatIsThere) {
    TempDir dir;
    const std::string existing = dir.path() + "/existing";
    ASSERT_TRUE(testing_support::writeFile(existing, "old"));
    const std::string link = dir.path() + "/link";
    const std::string target = dir.path() + "/target";
    // The link dangles on purpose: a call that followed it would create target, which is looked
    // for below.
    fs::create_symlink(target, link);
    for (const std::string& path : {existing, link, dir.path()}) {
        std::string error;
        EXPECT_FALSE(host::createPrivateFile(path, "new", error)) << path;
        EXPECT_FALSE(error.empty()) << path;
    }
    EXPECT_EQ("old", testing_support::readFile(existing));
    EXPECT_FALSE(fs::exists(target));
    std::string error;
    // A missing parent folder is not created, and the error carries the system's own text, here
    // the one for ENOENT.
    EXPECT_FALSE(host::createPrivateFile(dir.path() + "/missing/key.pem", "new", error));
    EXPECT_NE(std::string::npos, error.find("No such file")) << error;
}

}  // namespace
