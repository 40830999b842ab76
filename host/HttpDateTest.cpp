/*
 * Checks the date parser with a table of accepted and rejected texts, then once more under the
 * locale of the environment, since month and day names must be read in English regardless.
 */
#include "host/HttpDate.h"

#include <gtest/gtest.h>

#include <locale.h>

namespace {

TEST(HttpDateTest, ReadsTheThreeFormsAndNothingElse) {
    struct Case {
        const char* text;
        bool valid;
        // Compared only for valid rows; the zeros in the others are fillers.
        long long seconds;
    };
    // The examples of RFC 9110 section 5.6.7: 1994-11-06T08:49:37Z.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},
        {"Sun Nov  6 08:49:37 1994", true, 784111777},
        {"Mon, 21 Dec 2026 12:00:00 GMT", true, 1797854400},
        {"Sun, 06 Nov 1994 08:49:37", false, 0},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", false, 0},
        {"06 Nov 1994 08:49:37 GMT", false, 0},
        {"120", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        long long seconds = -1;
        EXPECT_EQ(c.valid, host::parseHttpDate(c.text, seconds)) << c.text;
        if (c.valid) {
            EXPECT_EQ(c.seconds, seconds) << c.text;
        }
    }
}

TEST(HttpDateTest, ReadsEnglishNamesWhateverTheLocale) {
    // Any locale the machine has other than C; the test means something
    // only where one is installed.
    const char* before = setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string that the pointer refers to.
    std::string saved = before != nullptr ? before : "C";
    setlocale(LC_ALL, "");
    long long seconds = 0;
    EXPECT_TRUE(host::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT", seconds));
    EXPECT_EQ(784111777, seconds);
    // The locale belongs to the whole process, so later tests would otherwise inherit it.
    setlocale(LC_ALL, saved.c_str());
}

}  // namespace
