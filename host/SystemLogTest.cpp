/*
 * Runs a probe program's log command in a child process, with standard error first in a file and
 * then on a pseudo-terminal, and looks for the line in the output.
 */
#include "host/SystemLog.h"

#include <gtest/gtest.h>

#include "testing/PseudoTerminal.h"
#include "testing/TempDir.h"

namespace {

TEST(SystemLogTest, WritesTheLineAndOneLineEndToStandardError) {
    testing_support::TempDir dir;
    const std::string err = dir.file("stderr.txt");
    // The "%d" has to arrive unchanged, which it would not if the line were used as a format
    // string.
    ASSERT_EQ(0, testing_support::runCommand("'" ORVANTA_EXECUTABLE_PROBE
                                             "' log 'Found executable path: /tmp/a %d' 2> '" +
                                             err + "'"));
    EXPECT_EQ("Found executable path: /tmp/a %d\n", testing_support::readFile(err));
}

// On the player's terminal the line goes only to the system log, unless a
// debug variable asks for it there too.
TEST(SystemLogTest, ATerminalGetsTheLineOnlyWhenAsked) {
    testing_support::TempDir dir;
    struct Case {
        const char* debug;  // nullptr: unset
        bool shown;
    };
    const Case cases[] = {{nullptr, false}, {"", false}, {"1", true}};
    for (const Case& c : cases) {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
        // Added only when the case has a value, so that unset and set but empty stay different
        // cases.
        if (c.debug != nullptr) env.push_back(std::string("ORVANTA_DEBUG=") + c.debug);
        testing_support::TerminalRun run = testing_support::runOnTerminal(
            {ORVANTA_EXECUTABLE_PROBE, "log", "Found executable path: /tmp/a"}, env, dir.path(),
            std::chrono::seconds(30));
        // A probe that never ran prints nothing and would pass the cases that expect no line, so
        // its start and exit are checked first.
        ASSERT_TRUE(run.started);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(0, run.exitStatus);
        EXPECT_EQ(c.shown, run.output.find("Found executable path: /tmp/a") != std::string::npos)
            << (c.debug ? c.debug : "(unset)") << ": " << run.output;
    }
}

}  // namespace
