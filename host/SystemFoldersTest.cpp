/*
 * Sets HOME and XDG_DATA_HOME to good, empty, relative and missing values and compares the folder
 * returned with a path built from temporary folders or the user database.
 */
#include "host/SystemFolders.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

#include "testing/ScopedEnvironment.h"
#include "testing/TempDir.h"

namespace {

using testing_support::ScopedEnvironment;

TEST(SystemFoldersTest, ApplicationSupportFolderFollowsXdgDataHomeOnlyWhenAbsolute) {
    testing_support::TempDir home;
    testing_support::TempDir data;
    const std::string fallback = home.path() + "/.local/share";
    struct Case {
        const char* dataHome;  // nullptr: unset
        std::string expected;
    };
    // Only the first value begins with '/'. "~/data" counts as relative, since it is a shell that
    // expands the tilde, not getenv.
    const Case cases[] = {
        {data.path().c_str(), data.path()},
        {nullptr, fallback},
        {"", fallback},
        {"relative/data", fallback},
        {"~/data", fallback},
    };
    ScopedEnvironment homeVariable("HOME", home.path().c_str());
    for (const Case& c : cases) {
        ScopedEnvironment dataHome("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(c.expected, host::applicationSupportFolder())
            << (c.dataHome ? c.dataHome : "(unset)");
    }
}

TEST(SystemFoldersTest, ApplicationSupportFolderCreatesNothing) {
    testing_support::TempDir home;
    ScopedEnvironment homeVariable("HOME", home.path().c_str());
    ScopedEnvironment dataHome("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(home.path() + "/.local/share", host::applicationSupportFolder());
    // Looks at the parent folder, so that a path created only in part would show as well.
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/.local"));
}

TEST(SystemFoldersTest, WithoutHomeTheUserDatabaseNamesTheHome) {
    testing_support::TempDir dir;
    const std::string out = dir.file("home.txt");
    // The sixth field of a passwd entry is the home folder; tr drops the line feed after it, so
    // the file holds the bare path.
    ASSERT_EQ(0, testing_support::runCommand("getent passwd \"$(id -u)\" | cut -d: -f6 | tr -d '\\n' > '" +
                                             out + "'"));
    const std::string home = testing_support::readFile(out);
    ASSERT_FALSE(home.empty());

    // Unset, empty or relative: a relative HOME would name another folder
    // in every current directory.
    ScopedEnvironment dataHome("XDG_DATA_HOME", nullptr);
    // The cast gives the list a single element type: a bare nullptr has a type of its own, and the
    // loop would not compile.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home", "~"}) {
        ScopedEnvironment homeVariable("HOME", value);
        EXPECT_EQ(home + "/.local/share", host::applicationSupportFolder())
            << (value ? value : "(unset)");
    }
}

}  // namespace
