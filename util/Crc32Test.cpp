/*
 * Checks a known checksum, that feeding single bytes gives the same one, and that no input at all
 * gives 0.
 */
#include "util/Crc32.h"

#include <gtest/gtest.h>

#include <string>

TEST(Crc32Test, MatchesTheZipChecksumWhateverThePieces) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    Crc32 whole;
    whole.update(text.data(), text.size());
    EXPECT_EQ(0x414fa339u, whole.value());

    Crc32 pieces;
    for (char c : text) pieces.update(&c, 1);
    EXPECT_EQ(whole.value(), pieces.value());
    EXPECT_EQ(0u, Crc32().value());
}
