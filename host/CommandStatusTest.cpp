#include "host/CommandStatus.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "testing/ScopedEnvironment.h"
#include "testing/TempDir.h"

namespace {

TEST(CommandStatusTest, ReportsTheExitStatusOfARealCommand) {
    const std::string shell = host::findExecutableInPath("sh");
    ASSERT_FALSE(shell.empty());
    struct Case {
        const char* script;
        std::optional<int> status;
    };
    const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", std::nullopt}, {"read line; exit 4", 4}};
    for (const Case& c : cases) EXPECT_EQ(c.status, host::runForStatus(shell, {shell, "-c", c.script})) << c.script;
    EXPECT_EQ(std::nullopt, host::runForStatus("/nonexistent/tool", {"/nonexistent/tool"}));
}

TEST(CommandStatusTest, SearchesOnlyTheAbsoluteFoldersOfPath) {
    testing_support::TempDir dir;
    ASSERT_TRUE(testing_support::writeFile(dir.file("tool"), "#!/bin/sh\n"));
    struct Case {
        std::string path;
        std::string found;
    };
    const Case cases[] = {{dir.path(), ""},
                          {"/nonexistent:" + dir.path() + "/", ""},
                          {"", ""}};
    for (const Case& c : cases) {
        testing_support::ScopedEnvironment path("PATH", c.path.c_str());
        EXPECT_EQ(c.found, host::findExecutableInPath("tool")) << c.path;
    }
    ASSERT_EQ(0, chmod(dir.file("tool").c_str(), 0755));
    {
        testing_support::ScopedEnvironment path("PATH", ("/nonexistent::" + dir.path()).c_str());
        EXPECT_EQ(dir.file("tool"), host::findExecutableInPath("tool"));
    }
    {
        // The current folder, as an empty or relative entry, is never searched.
        testing_support::ScopedEnvironment path("PATH", ":.");
        EXPECT_EQ("", host::findExecutableInPath("tool"));
    }
    EXPECT_EQ(dir.file("tool"), host::findExecutableInPath(dir.file("tool")));
}

}  // namespace
