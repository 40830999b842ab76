/*
 * Checks the path functions, mostly with tables of inputs and expected texts. The tests that
 * depend on the disk build real folders and links in a temporary folder, and the one that depends
 * on HOME changes the variable through ScopedHome, which puts it back at the end of the test.
 */
#include "host/PathUtilities.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <utility>

#include "testing/TempDir.h"

namespace {

struct Case {
    const char* input;
    const char* expected;
};

TEST(PathUtilitiesTest, StandardizeRemovesDotsAndRedundantSlashes) {
    // Absolute paths below a folder that does not exist, so ".." is lexical.
    const Case cases[] = {
        {"", ""},
        {"/", "/"},
        {"//", "/"},
        {"/a//b/./c/", "/a/b/c"},
        {"/.", "/"},
        {"/..", "/"},
        {"/../x", "/x"},
        {"/orvanta-missing/y/../z", "/orvanta-missing/z"},
        {"/orvanta-missing/y/../../..", "/"},
        {"a/./b//", "a/b"},
        {"./a", "a"},
        {".", "."},
        {"./", "."},
        {"a/../b", "a/../b"},  // relative: ".." stays for realpath to resolve
        {"../a", "../a"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, host::standardizePath(c.input)) << c.input;
}

TEST(PathUtilitiesTest, StandardizeTakesTheRealParentOfALink) {
    testing_support::TempDir temp;
    std::string base;
    // The temporary folder may itself lie behind a link. Since standardizePath answers with the
    // resolved path once it meets "..", the expected text has to start from the resolved folder
    // too.
    ASSERT_TRUE(host::resolvePath(temp.path(), base));
    std::filesystem::create_directories(base + "/real/inner");
    std::filesystem::create_directory_symlink(base + "/real/inner", base + "/link");
    // Cutting the text alone would give base/x; the link leads to real/inner, whose parent is
    // real.
    EXPECT_EQ(base + "/real/x", host::standardizePath(base + "/link/../x"));
}

TEST(PathUtilitiesTest, AppendPathComponent) {
    struct JoinCase {
        const char* directory;
        const char* name;
        const char* expected;
    };
    const JoinCase cases[] = {
        {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"", "b", "b"}, {"/", "b", "/b"}, {"/x/y", ".h", "/x/y/.h"},
    };
    for (const JoinCase& c : cases)
        EXPECT_EQ(c.expected, host::appendPathComponent(c.directory, c.name)) << c.directory << " + " << c.name;
}

TEST(PathUtilitiesTest, FolderOf) {
    struct FolderCase {
        const char* path;
        const char* expected;
    };
    // Without a slash the answer is ".", for the empty path too, while "/b" keeps the slash of the
    // root.
    const FolderCase cases[] = {{"/a/b", "/a"}, {"/b", "/"}, {"b", "."}, {"a/b/c", "a/b"}, {"", "."}};
    for (const FolderCase& c : cases) EXPECT_EQ(c.expected, host::folderOf(c.path)) << c.path;
}

TEST(PathUtilitiesTest, LastComponentAndSuffix) {
    struct NameCase {
        const char* path;
        const char* last;
    };
    // A trailing slash is not stripped first as basename(3) does, so "a/" has an empty last
    // component.
    const NameCase cases[] = {{"/a/b", "b"}, {"/b", "b"}, {"b", "b"}, {"a/", ""}, {"", ""}};
    for (const NameCase& c : cases) EXPECT_EQ(c.last, host::lastComponentOf(c.path)) << c.path;
    EXPECT_TRUE(host::endsWith("17_tmp", "_tmp"));
    EXPECT_TRUE(host::endsWith("_tmp", "_tmp"));
    EXPECT_FALSE(host::endsWith("tmp", "_tmp"));
    EXPECT_FALSE(host::endsWith("17_tmpx", "_tmp"));
}

// Points HOME at a folder of the test for its lifetime.
class ScopedHome {
public:
    explicit ScopedHome(const std::string& home) {
        // The text is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("HOME")) mOld = old;
        setenv("HOME", home.c_str(), 1);
    }
    // Runs also when a failed ASSERT leaves the test early, so later tests in the process see the
    // HOME they started with.
    ~ScopedHome() {
        if (mOld)
            setenv("HOME", mOld->c_str(), 1);
        else
            unsetenv("HOME");
    }
    // A copy would set HOME back a second time from its own destructor.
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    // Holds no value when HOME was not set at all, which the destructor keeps apart from a HOME
    // set to "".
    std::optional<std::string> mOld;
};

TEST(PathUtilitiesTest, ExpandTildeUsesHome) {
    testing_support::TempDir temp;
    ScopedHome home(temp.path());
    const std::string h = temp.path();
    const std::pair<std::string, std::string> cases[] = {
        {"~", h},
        {"~/", h + "/"},
        {"~/x/y", h + "/x/y"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, host::expandTildeInPath(c.first)) << c.first;
    // Only a leading tilde on its own or before "/" is expanded.
    for (const char* unchanged : {"", "~user/x", "a/~", "/~/x", "x~"})
        EXPECT_EQ(unchanged, host::expandTildeInPath(unchanged)) << unchanged;
}

TEST(PathUtilitiesTest, ResolvePathFollowsLinksAndFailsOnMissing) {
    testing_support::TempDir temp;
    std::string base;
    ASSERT_TRUE(host::resolvePath(temp.path(), base));
    std::filesystem::create_directory(base + "/target");
    // A relative target is looked up from the folder that holds the link, so this leads to
    // base/target.
    std::filesystem::create_directory_symlink("target", base + "/link");

    std::string resolved;
    ASSERT_TRUE(host::resolvePath(base + "/link/", resolved));
    EXPECT_EQ(base + "/target", resolved);

    // A marker to show that a failed call leaves its output alone.
    resolved = "unchanged";
    EXPECT_FALSE(host::resolvePath(base + "/missing/x", resolved));
    EXPECT_EQ("unchanged", resolved);
}

}  // namespace
