/*
 * Checks the SHA-1 code against known digests, against the sha1sum command and, engine against
 * engine, on random input. The parameterized tests run once for each engine, and much of their
 * input is cut so that blocks are split between calls. Random data comes from generators with
 * fixed seeds, so a failure can be repeated. The sha1sum comparison needs that command on the
 * machine.
 */
#include "util/SHA1.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "testing/TempDir.h"

namespace {

using testing_support::TempDir;

// The generator is taken by reference and advances, so successive calls give different bytes.
std::string randomBytes(std::mt19937& random, size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    return bytes;
}

// The first word printed by sha1sum for the file.
std::string sha1sumOf(const TempDir& dir, const std::string& path) {
    std::string out = dir.file("sha1sum.out");
    // An empty result stands for a failed command; the caller checks for 40 characters before
    // comparing. The path must not contain a single quote, which would end the quoting.
    if (testing_support::runCommand("sha1sum '" + path + "' > '" + out + "'") != 0) return "";
    return testing_support::readFile(out).substr(0, 40);
}

class SHA1EngineTest : public ::testing::TestWithParam<SHA1::Engine> {
protected:
    void SetUp() override {
        // Without the instructions Fastest would run the portable code, and this run would merely
        // repeat the other one under the name "Hardware".
        if (GetParam() == SHA1::Engine::Fastest && !SHA1::hardwareAvailable())
            GTEST_SKIP() << "no SHA instructions on this processor";
    }
    std::string hash(const std::string& input) {
        SHA1 checksum(GetParam());
        checksum.update(input);
        return checksum.final();
    }
};

TEST_P(SHA1EngineTest, KnownVectors) {
    struct Case {
        std::string input;
        const char* expected;
    };
    // With the 0x80 marker, 55 bytes still leave room for the length in one block, while 56 and 63
    // need a second. At 64 nothing is left over and the padding forms a block of its own; 65
    // leaves one byte for it.
    const Case cases[] = {
        // FIPS 180 examples (NIST CSRC "SHA1.pdf", "SHA1_LongMessage.pdf").
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // Runs of "a" around the padding boundary; values from openssl sha1.
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, hash(c.input)) << "length " << c.input.size();
    }
}

TEST_P(SHA1EngineTest, PiecewiseUpdatesEqualOneUpdate) {
    std::mt19937 random(7);
    const std::string input = randomBytes(random, 300);
    const std::string whole = hash(input);
    // One object serves all the cuts, so each round also depends on final() having reset it.
    SHA1 checksum(GetParam());
    // Both ends are included, so either part can be empty. At cut 70 the first update hashes one
    // block and keeps 6 bytes, and the stream must supply the next 58.
    for (size_t cut = 0; cut <= input.size(); ++cut) {
        checksum.update(input.substr(0, cut));
        std::istringstream rest(input.substr(cut));
        checksum.update(rest);
        EXPECT_EQ(whole, checksum.final()) << "cut at " << cut;
    }
    // Streams are read in pieces of 64 KiB: a partial block left by one
    // update is completed across the first piece of the next.
    const std::string large = randomBytes(random, (3u << 16) + 100);
    const std::string largeWhole = hash(large);
    // None of these cuts is a multiple of 64. The last, 131065, leaves 57 bytes waiting: the first
    // 64 KiB piece gives 7 to complete that block and again leaves 57.
    for (size_t cut : {size_t{1}, size_t{63}, size_t{65}, size_t{65535}, size_t{65537}, size_t{131072 - 7}}) {
        checksum.update(large.substr(0, cut));
        std::istringstream rest(large.substr(cut));
        checksum.update(rest);
        EXPECT_EQ(largeWhole, checksum.final()) << "cut at " << cut;
    }
}

TEST_P(SHA1EngineTest, FinalResetsForTheNextInput) {
    SHA1 checksum(GetParam());
    checksum.update("abc");
    const std::string first = checksum.final();
    checksum.update("abc");
    EXPECT_EQ(first, checksum.final());
    // Nothing was fed since the last final(), so the digest of the empty input shows that neither
    // data nor padding was carried over.
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", checksum.final());
}

TEST_P(SHA1EngineTest, MatchesSha1sumOnRandomFiles) {
    TempDir dir;
    std::mt19937 random(42);
    // The sizes cover the ways a stream can end: 1 MiB + 3 finishes with a short read of 3 bytes,
    // while 3 MiB is a whole number of 64 KiB reads, so the last read yields nothing.
    const size_t sizes[] = {0, 1, 55, 64, 127, 4096 + 17, (1u << 20) + 3, 3u << 20};
    for (size_t size : sizes) {
        const std::string path = dir.file("random-" + std::to_string(size));
        ASSERT_TRUE(testing_support::writeFile(path, randomBytes(random, size)));
        const std::string expected = sha1sumOf(dir, path);
        ASSERT_EQ(40u, expected.size()) << "sha1sum failed on " << path;

        std::ifstream stream(path, std::ios::binary);
        SHA1 checksum(GetParam());
        checksum.update(stream);
        EXPECT_EQ(expected, checksum.final()) << "size " << size;
    }
}

// Bytes hashed in pieces as a decoder writes them (any sizes, a block split
// anywhere) hash as the whole.
TEST_P(SHA1EngineTest, PiecesHashAsTheWhole) {
    std::mt19937 random(7);
    const std::string input = randomBytes(random, 200000);
    SHA1 whole(GetParam());
    whole.update(input);
    const std::string expected = whole.final();
    // Single bytes pass only through the partial block, and pieces of 64 never leave one. Pieces
    // of 65 shift the split by one byte each time, so both paths take part.
    for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{4093}, size_t{65536}}) {
        SHA1 pieces(GetParam());
        for (size_t at = 0; at < input.size(); at += piece)
            pieces.update(input.data() + at, std::min(piece, input.size() - at));
        EXPECT_EQ(expected, pieces.final()) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, SHA1EngineTest,
                         ::testing::Values(SHA1::Engine::Portable, SHA1::Engine::Fastest),
                         [](const ::testing::TestParamInfo<SHA1::Engine>& param) {
                             // These become part of the test names, so they must be distinct and
                             // hold only letters, digits or underscores.
                             return param.param == SHA1::Engine::Portable ? "Portable" : "Hardware";
                         });

TEST(SHA1Test, EnginesAgreeOnRandomInputs) {
    if (!SHA1::hardwareAvailable()) GTEST_SKIP() << "no SHA instructions on this processor";
    std::mt19937 random(1);
    SHA1 portable(SHA1::Engine::Portable);
    SHA1 hardware(SHA1::Engine::Fastest);
    for (int i = 0; i < 2000; ++i) {
        // Lengths run from 0 to 599, up to nine whole blocks and a tail, so the hardware engine
        // gets both bulk and single blocks.
        const std::string input = randomBytes(random, random() % 600);
        portable.update(input);
        hardware.update(input);
        ASSERT_EQ(portable.final(), hardware.final()) << "input " << i << ", " << input.size()
                                                      << " bytes";
    }
}

TEST(SHA1Test, FromFileAndFreeFunction) {
    TempDir dir;
    const std::string path = dir.file("abc.txt");
    // Asserted first, since from_file() reports no error: a file that was not written would show
    // up only as a wrong digest.
    ASSERT_TRUE(testing_support::writeFile(path, "abc"));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", SHA1::from_file(path));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", sha1("abc"));
    // An unreadable path hashes as the empty input.
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", SHA1::from_file(dir.file("missing")));
}

}  // namespace
