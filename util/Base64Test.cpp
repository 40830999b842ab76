/*
 * Checks encoding and decoding against known pairs, and that decoding refuses malformed text
 * without changing its output.
 */
#include "util/Base64.h"

#include <gtest/gtest.h>

namespace {

// Vectors of RFC 4648, section 10.
TEST(Base64Test, RoundTripsTheStandardVectors) {
    struct Case {
        const char* bytes;
        const char* text;
    };
    const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                          {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, Base64::encode(c.bytes)) << c.bytes;
        std::string decoded = "untouched";
        EXPECT_TRUE(Base64::decode(c.text, decoded)) << c.text;
        EXPECT_EQ(c.bytes, decoded) << c.text;
    }
    std::string all;
    // Covers every byte value, including those from 0x80 up. The 256 bytes are 85 groups of three
    // and one byte over, so padding is covered too.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    std::string back;
    ASSERT_TRUE(Base64::decode(Base64::encode(all), back));
    EXPECT_EQ(all, back);
}

TEST(Base64Test, RefusesAnythingButOneCanonicalText) {
    // "Zh==" and "Zm9=" have a valid length and alphabet but leave bits set under the padding
    // (0x1000 and 0x40 of the group).
    for (const char* text : {"Zg=", "Zg", "Zm9v\n", " Zm9v", "Zm9v====", "Z===", "Zh==", "Zm9=",
                             "Zg==Zm9v", "Zm-v", "Zm_v", "Zm9\x80"}) {
        std::string bytes = "untouched";
        EXPECT_FALSE(Base64::decode(text, bytes)) << text;
        EXPECT_EQ("untouched", bytes) << text;
    }
}

}  // namespace
