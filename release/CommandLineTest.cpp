/*
 * Tries the parser on one invented command that has a required path option, a repeatable option, a
 * flag and exactly one path word, so that a small change to the arguments breaks a single rule.
 * Problems are matched by a fragment of their text, the short usage line in full.
 */
#include "release/CommandLine.h"

#include <gtest/gtest.h>

namespace {

using Words = std::vector<std::string>;

// Filled by position: the two numbers are minWords and maxWords, and the booleans of an option are
// required, path and repeatable, in that order.
const CommandLine::Command kCommand = {
    "demo", "FILE", 1, 1, true, "a command for the tests",
    {{"--file", "PATH", "a path", true, true},
     {"--mirror", "URL", "a repeatable value", false, false, true},
     {"--critical", nullptr, "a flag"}}};

TEST(CommandLineTest, ReadsValuesFlagsRepeatsAndWords) {
    CommandLine line;
    std::string problem;
    // Reading starts at 1, past the command's name. The second --mirror after the word shows that
    // options and words may mix.
    ASSERT_TRUE(line.parse(kCommand, {"demo", "--mirror", "a", "--file", "f", "--critical", "word", "--mirror", "b"},
                           1, problem))
        << problem;
    EXPECT_FALSE(line.helpAsked());
    EXPECT_EQ("f", line.value("--file"));
    EXPECT_EQ((Words{"a", "b"}), line.values("--mirror"));
    EXPECT_TRUE(line.has("--critical"));
    EXPECT_EQ(Words{"word"}, line.words());
    EXPECT_FALSE(line.has("--other"));
}

TEST(CommandLineTest, SaysWhatIsWrong) {
    struct Case {
        Words arguments;
        const char* problem;
    };
    const Case cases[] = {
        {{"--file", "f"}, "demo takes one FILE"},
        {{"--file", "f", "a", "b"}, "demo takes one FILE"},
        {{"w"}, "demo needs --file"},
        {{"--file", "f", "--file", "g", "w"}, "--file is given twice"},
        {{"--file"}, "--file needs a value"},
        {{"--file", "-x", "w"}, "--file \"-x\" begins with \"-\""},
        {{"--file", "f", "-w"}, "the path \"-w\" begins with \"-\""},
        {{"--colour", "red"}, "unknown option --colour"},
    };
    for (const Case& c : cases) {
        Words arguments = c.arguments;
        arguments.insert(arguments.begin(), "demo");
        // A new object per case, because parse keeps what earlier calls added.
        CommandLine line;
        std::string problem;
        EXPECT_FALSE(line.parse(kCommand, arguments, 1, problem)) << c.problem;
        EXPECT_NE(std::string::npos, problem.find(c.problem)) << problem;
    }
    // Help is help, whatever else is wrong.
    CommandLine help;
    std::string problem;
    // The unknown option stands before --help, so a single left-to-right pass would stop at it.
    EXPECT_TRUE(help.parse(kCommand, {"demo", "--colour", "--help"}, 1, problem));
    EXPECT_TRUE(help.helpAsked());
}

TEST(CommandLineTest, UsageNamesEveryOption) {
    EXPECT_EQ("orvanta-release demo --file PATH [--mirror URL] [--critical] FILE\n",
              CommandLine::usage(kCommand, false));
    const std::string full = CommandLine::usage(kCommand, true);
    EXPECT_NE(std::string::npos, full.find("a repeatable value (may be repeated)")) << full;
    EXPECT_NE(std::string::npos, full.find("--critical")) << full;
}

}  // namespace
