/*
 * Pins down the edge cases of the text helpers with tables of input and expected result: empty
 * pieces, empty arguments, quoting and control bytes. Each failure message carries text that tells
 * which row failed.
 */
#include "util/StringUtilities.h"

#include <gtest/gtest.h>

namespace {

using Pieces = std::vector<std::string>;

TEST(StringUtilitiesTest, Split) {
    struct Case {
        const char* input;
        char delimiter;
        Pieces expected;
    };
    // A delimiter closes the piece before it, even an empty one: "/" gives one empty piece and
    // "//" two, while "" closes nothing and gives none.
    const Case cases[] = {
        {"1.8.0_60", '.', {"1", "8", "0_60"}},
        {"/a/b", '/', {"", "a", "b"}},
        {"a/b/", '/', {"a", "b"}},
        {"a//b", '/', {"a", "", "b"}},
        {"runtime/jre-x64/1.8.0_60/", '/', {"runtime", "jre-x64", "1.8.0_60"}},
        {"/", '/', {""}},
        {"//", '/', {"", ""}},
        {"", '/', {}},
        {"plain", '/', {"plain"}},
        {"a b", ' ', {"a", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, StringUtilities::split(c.input, c.delimiter)) << c.input;
}

TEST(StringUtilitiesTest, SplitAppendsBehindWhatWasThere) {
    Pieces out = {"kept"};
    StringUtilities::split("x/y", '/', out);
    // Empty input adds no piece and leaves the earlier ones in place.
    StringUtilities::split("", '/', out);
    EXPECT_EQ((Pieces{"kept", "x", "y"}), out);
}

TEST(StringUtilitiesTest, MakeIntoLaunchString) {
    struct Case {
        std::list<std::string> arguments;
        const char* expected;
    };
    // The space after the last argument is part of the expected text.
    const Case cases[] = {
        {{"java", "-jar", "my app.jar"}, "java -jar \"my app.jar\" "},
        {{}, ""},
        {{"", ""}, ""},
        {{"a", "", "b"}, "a b "},
        {{"say \"hi there\""}, "\"say \"hi there\"\" "},  // inner quotes are not escaped
        {{"tab\there", "back\\slash"}, "tab\there back\\slash "},  // only a space quotes
        {{" "}, "\" \" "},
    };
    for (const Case& c : cases) {
        std::string joined;
        // Brackets show where arguments begin and end: "a", "", "b" prints as [a][][b].
        for (const std::string& a : c.arguments) joined += "[" + a + "]";
        EXPECT_EQ(c.expected, StringUtilities::makeIntoLaunchString(c.arguments)) << joined;
    }
}

}  // namespace

TEST(StringUtilitiesTest, PrintableKeepsOutsideTextOnOneLine) {
    struct Case {
        std::string text;
        const char* expected;
    };
    // The length 15 is given because the text holds a zero byte, at which a plain C string would
    // end. The two bytes of the accented letter stay as they are.
    const Case cases[] = {
        {"Contents/MacOS/launcher", "Contents/MacOS/launcher"},
        {"a\nUnpack successful\n", "a\\x0aUnpack successful\\x0a"},
        {std::string("tab\tcr\rnul\0del\x7f", 15), "tab\\x09cr\\x0dnul\\x00del\\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, StringUtilities::printable(c.text)) << c.expected;
}
