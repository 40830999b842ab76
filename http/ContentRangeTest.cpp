/*
 * Checks the header parser against a table of accepted and refused headers, then the match between
 * a range and the request it should answer. The refused rows carry zeros as numbers, which are not
 * compared. Neither test needs a server or set-up, as the code under test keeps no state.
 */
#include "http/ContentRange.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(ContentRangeTest, OnlyTheExactFormIsARange) {
    struct Case {
        const char* header;
        bool valid;
        unsigned long long first, last, total;
    };
    // The third accepted row sits at the upper edge: its total is 2^64 - 1, the largest value that
    // fits. 100-200/200 is refused because positions count from 0, so the last byte of 200 is 199.
    const Case cases[] = {
        {"bytes 100-199/200", true, 100, 199, 200},
        {"bytes 0-0/1", true, 0, 0, 1},
        {"bytes 0-18446744073709551613/18446744073709551615", true, 0, 18446744073709551613ull,
         18446744073709551615ull},
        // What strtoull would take: blanks, signs, wrapped negatives, no end.
        {"bytes  +7-", false, 0, 0, 0},
        {"bytes -18446744073709551609-99/100", false, 0, 0, 0},
        {"bytes +7-99/100", false, 0, 0, 0},
        {"bytes 7 -99/100", false, 0, 0, 0},
        {"bytes 7-", false, 0, 0, 0},
        {"bytes 7-99", false, 0, 0, 0},
        {"bytes 7-99/", false, 0, 0, 0},
        {"bytes 7-99/*", false, 0, 0, 0},
        {"bytes 7-99/100 ", false, 0, 0, 0},
        {"bytes 7-99/100x", false, 0, 0, 0},
        {"bytes 0x10-99/100", false, 0, 0, 0},
        {"Bytes 7-99/100", false, 0, 0, 0},
        {"bytes=7-99/100", false, 0, 0, 0},
        {"bytes */100", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        // Numbers past 2^64 - 1, and ranges out of order or past the total.
        {"bytes 18446744073709551616-18446744073709551617/18446744073709551618", false, 0, 0, 0},
        {"bytes 0-99/18446744073709551616", false, 0, 0, 0},
        {"bytes 100-99/200", false, 0, 0, 0},
        {"bytes 100-200/200", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::optional<ContentRange> range = ContentRange::parse(c.header);
        ASSERT_EQ(c.valid, range.has_value()) << c.header;
        // Reached without a range only for the rows that expect none, since the assertion above
        // ends the test on a mismatch.
        if (!range) continue;
        EXPECT_EQ(c.first, range->first) << c.header;
        EXPECT_EQ(c.last, range->last) << c.header;
        EXPECT_EQ(c.total, range->total) << c.header;
    }
}

TEST(ContentRangeTest, ItMustAnswerTheRequestForTheExpectedFile) {
    const ContentRange range{100, 199, 200};
    EXPECT_TRUE(range.answers(100, std::nullopt));
    EXPECT_TRUE(range.answers(100, 200));
    EXPECT_FALSE(range.answers(99, std::nullopt));   // another offset
    EXPECT_FALSE(range.answers(100, 300));           // another file's size
    EXPECT_FALSE((ContentRange{100, 150, 200}.answers(100, std::nullopt)));  // not to the end
    // Both ends count: 199 - 100 + 1 = 100.
    EXPECT_EQ(100u, range.length());
}

}  // namespace
