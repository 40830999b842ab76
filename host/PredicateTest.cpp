/*
 * Checks Predicate through its public calls: formats that must parse, each with a string and the
 * expected answer, and formats that must be refused and then match nothing. A last test makes sure
 * that a pattern with many stars does not blow up on a long string.
 */
#include "host/Predicate.h"

#include <gtest/gtest.h>

namespace {

struct MatchCase {
    const char* format;
    const char* candidate;
    bool expected;
};

TEST(PredicateTest, MatchesTheSupportedFormats) {
    // Backslashes are doubled for C++, so the parser sees a\*. The literal with the two-byte
    // character is split because "c" is a hex digit and would otherwise join the \xA9 escape.
    const MatchCase cases[] = {
        {"self ENDSWITH '_tmp'", "java_tmp", true},
        {"self ENDSWITH '_tmp'", "_tmp", true},
        {"self ENDSWITH '_tmp'", "/work/runtime/jre_tmp", true},
        {"self ENDSWITH '_tmp'", "java_TMP", false},
        {"self ENDSWITH '_tmp'", "tmp", false},
        {"self ENDSWITH '_tmp'", "java_tmp.zip", false},
        {"self ENDSWITH '_tmp'", "", false},
        {"self ENDSWITH ''", "anything", true},
        {"self LIKE '*tmp*'", "tmp", true},
        {"self LIKE '*tmp*'", "tmpLauncher.tmp", true},
        {"self LIKE '*tmp*'", "x.tmp.y", true},
        {"self LIKE '*tmp*'", "TMP", false},
        {"self LIKE '*tmp*'", "tm_p", false},
        {"self LIKE '*tmp*'", "launcher.jar", false},
        {"self LIKE '*'", "", true},
        {"self LIKE '*'", ".hidden", true},
        {"self LIKE '*'", "name with spaces", true},
        {"self LIKE 'a?c'", "abc", true},
        {"self LIKE 'a?c'", "ac", false},
        {"self LIKE 'a?c'", "abbc", false},
        {"self LIKE 'a?c'", "a\xC3\xA9" "c", true},  // one character, two bytes
        {"self LIKE '*.jar'", "launcher.jar", true},
        {"self LIKE '*.jar'", "launcher.jar.lzma", false},
        {"self LIKE 'a*b*c'", "abc", true},
        {"self LIKE 'a*b*c'", "aXXbYYc", true},
        {"self LIKE 'a*b*c'", "abcbc", true},
        {"self LIKE 'a*b*c'", "aXbY", false},
        {"self LIKE 'a*b*c'", "acb", false},
        {"self LIKE '**x'", "x", true},
        {"self LIKE ''", "", true},
        {"self LIKE ''", "a", false},
        {"self LIKE 'exact'", "exact", true},
        {"self LIKE 'exact'", "exactly", false},
        {"self LIKE 'a\\*'", "a*", true},   // escaped, so not a wildcard
        {"self LIKE 'a\\*'", "ab", false},
        {"self LIKE \"*x\"", "xx", true},   // double quotes
        {"SELF endswith 'x'", "ax", true},  // keywords in any case
        {"  self   LIKE   'a*'  ", "ab", true},
        {"self LIKE'a*'", "ab", true},
    };
    for (const MatchCase& c : cases) {
        host::Predicate predicate(c.format);
        // An invalid predicate answers false as well, so the cases that expect false prove
        // something only when the format has parsed.
        EXPECT_TRUE(predicate.isValid()) << c.format;
        EXPECT_EQ(c.expected, predicate.evaluate(c.candidate)) << c.format << " on " << c.candidate;
    }
}

TEST(PredicateTest, FormatsOutsideTheSubsetMatchNothing) {
    const char* const formats[] = {
        "",
        "self",
        "self ENDSWITH",
        "self ENDSWITH '_tmp",          // unterminated
        "self ENDSWITH 'a\\",           // escape at the end
        "self BEGINSWITH 'a'",
        "self LIKE[c] '*'",
        "self CONTAINS 'a'",
        "self == 'a'",
        "name LIKE '*'",
        "selfLIKE '*'",
        "self LIKE '*' AND self ENDSWITH 'a'",
        "self LIKE '*' extra",
        "self LIKE *",
        "NOT self LIKE '*'",
    };
    for (const char* format : formats) {
        host::Predicate predicate(format);
        EXPECT_FALSE(predicate.isValid()) << format;
        // Text read before the failure must not count: the '*' of "self LIKE '*' extra" would
        // match both strings if it were kept.
        EXPECT_FALSE(predicate.evaluate("a")) << format;
        EXPECT_FALSE(predicate.evaluate("")) << format;
    }
}

TEST(PredicateTest, LongCandidatesWithManyStarsFinish) {
    // Would take exponential time with naive backtracking.
    host::Predicate predicate("self LIKE '*a*a*a*a*a*a*a*a*b'");
    // The first eight stars settle on the first eight letters; the ninth then grows over the
    // remaining 4992 without finding a "b". In the next line it takes the same 4992 and the added
    // "b" matches.
    EXPECT_FALSE(predicate.evaluate(std::string(5000, 'a')));
    EXPECT_TRUE(predicate.evaluate(std::string(5000, 'a') + "b"));
}

}  // namespace
