/*
 * Checks the byte coding against fixed expected values and by round trips, then feeds the parsers
 * malformed input. The failure cases also confirm that hexadecimal output stays as it was.
 */
#include "util/ByteCoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(ByteCodingTest, LittleEndianNumbers) {
    // The last byte has its high bit set, so a read that sign-extends it would show.
    const std::string bytes("\x01\x02\x03\x04\x05\x06\x07\x88", 8);
    EXPECT_EQ(0x0201u, ByteCoding::le16(bytes, 0));
    EXPECT_EQ(0x05040302u, ByteCoding::le32(bytes, 1));
    EXPECT_EQ(0x8807060504030201ull, ByteCoding::le64(bytes.data()));
    for (uint64_t value : {0ull, 1ull, 0x8000000000000000ull, 0x0123456789abcdefull, ~0ull}) {
        std::string out;
        ByteCoding::putLe64(out, value);
        ASSERT_EQ(8u, out.size());
        EXPECT_EQ(value, ByteCoding::le64(out, 0)) << value;
    }
}

// LEB128: round trips at each width, and the damage a reader refuses.
TEST(ByteCodingTest, Numbers) {
    // The values sit at the edges of encoded lengths: 127 takes one byte, 128 and 16383 two, 16384
    // three, and ~0 the full ten.
    for (uint64_t value : {0ull, 127ull, 128ull, 16383ull, 16384ull, 1ull << 35, ~0ull}) {
        std::string out;
        ByteCoding::putNumber(out, value);
        size_t at = 0;
        uint64_t read = 0;
        EXPECT_TRUE(ByteCoding::nextNumber(out, at, read)) << value;
        EXPECT_EQ(value, read);
        EXPECT_EQ(out.size(), at) << value;
    }
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The first two cases end too early. In the third, nine bytes fill 63 bits and the tenth, 2,
    // would need a 65th; in the last, the tenth byte still announces another.
    const Case cases[] = {
        {"empty", ""},
        {"cut within", "\x80\x80"},
        {"past 64 bits", std::string(9, '\xff') + "\x02"},
        {"ten bytes without an end", std::string(10, '\x80')},
    };
    for (const Case& c : cases) {
        size_t at = 0;
        uint64_t value = 0;
        EXPECT_FALSE(ByteCoding::nextNumber(c.bytes, at, value)) << c.what;
    }
}

TEST(ByteCodingTest, Hexadecimal) {
    EXPECT_EQ("00ff10ab", ByteCoding::hex("\x00\xff\x10\xab", 4));
    EXPECT_EQ("", ByteCoding::hex("", 0));
    std::string out = "x";
    EXPECT_TRUE(ByteCoding::appendFromHex("00ff10ab", out));
    // The explicit length keeps the NUL byte inside the literal, and the leading x shows that
    // decoding appends.
    EXPECT_EQ(std::string("x\x00\xff\x10\xab", 5), out);
    for (const char* bad : {"0", "0g", "AB", "0 ", "-1"}) {
        std::string unchanged = "y";
        EXPECT_FALSE(ByteCoding::appendFromHex(bad, unchanged)) << bad;
        EXPECT_EQ("y", unchanged) << bad;
    }
    // A NUL among the digits is no digit.
    std::string unchanged;
    // Two characters pass the even-length check, so the refusal has to come from the digit lookup.
    EXPECT_FALSE(ByteCoding::appendFromHex(std::string("a\0", 2), unchanged));
}
