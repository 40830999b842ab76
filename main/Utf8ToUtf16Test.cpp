/*
 * Checks the decoder against two tables of byte strings and the UTF-16 they must give, one
 * well-formed and one malformed. Both sides of each comparison are turned into hex text first, so
 * a failure shows the exact code units, even for surrogates and control characters.
 */
#include "main/Utf8ToUtf16.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string hex(const std::u16string& text) {
    std::string out;
    // A unit is at most FFFF, so four digits, the space and the terminator take six bytes.
    char buffer[8];
    for (char16_t unit : text) {
        std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(unit));
        out += buffer;
    }
    return out;
}

TEST(Utf8ToUtf16Test, DecodesWellFormedText) {
    struct Case {
        std::string input;
        std::u16string expected;
    };
    // The NUL row passes its length explicitly, because a string built from a plain literal would
    // end at the NUL.
    const Case cases[] = {
        {"", u""},
        {"plain /path", u"plain /path"},
        {"\xC3\xBC", u"\u00FC"},                          // ü, two bytes
        {"\xE2\x82\xAC", u"\u20AC"},                      // €, three bytes
        {"\xEF\xBF\xBF", u"\uFFFF"},                      // last of the BMP
        {"\xF0\x9F\x8E\xAE", {0xD83C, 0xDFAE}},           // 🎮 U+1F3AE, a pair
        {"\xF0\x90\x80\x80", {0xD800, 0xDC00}},           // U+10000
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},           // U+10FFFF
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // NUL is a character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(c.expected), hex(utf8ToUtf16(c.input))) << c.input;
    }
}

// Each maximal ill-formed subsequence becomes one U+FFFD (the practice the
// Unicode Standard recommends, chapter 3, "U+FFFD Substitution of Maximal
// Subparts"; the cases follow its table 3-8).
TEST(Utf8ToUtf16Test, ReplacesMalformedBytes) {
    struct Case {
        const char* what;
        std::string input;
        std::u16string expected;
    };
    // A hex escape takes in every hex digit after it, so the letters b, c and d that follow one
    // are written as escapes too. In the table 3-8 row, F1 80 80 is cut off by E1, E1 80 by C2,
    // and C2 by the letter b, which makes three replacements. In the overlong rows the second byte
    // is out of range, so the lead and each later byte are replaced one by one.
    const Case cases[] = {
        {"stray continuation", "a\x80z", u"a\uFFFDz"},
        {"invalid lead bytes", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"overlong two bytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong four bytes", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated at the end", "ok\xF0\x9F\x8E", u"ok\uFFFD"},
        {"truncated before ASCII", "\xE2\x82z", u"\uFFFDz"},
        {"table 3-8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(c.expected), hex(utf8ToUtf16(c.input))) << c.what;
    }
}

}  // namespace
