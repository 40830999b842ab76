/*
 * Compares sha256Hex with published digests, so a wrong algorithm, digit order or letter case
 * shows up as a different string; the empty input covers a message of length zero.
 */
#include "host/ContentDigest.h"

#include <gtest/gtest.h>

namespace {

TEST(ContentDigestTest, HashesKnownVectors) {
    struct Case {
        std::string input;
        const char* expected;
    };
    // FIPS 180-2 appendix B.1, and the empty message.
    const Case cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const Case& c : cases) {
        std::string hex;
        ASSERT_TRUE(host::sha256Hex(c.input, hex));
        EXPECT_EQ(c.expected, hex) << c.input;
    }
}

}  // namespace
