/*
 * Checks SHA-256 against published vectors, against the same input fed in pieces and against a
 * file's bytes, and the SHA1 kind of Digest against the separate sha1().
 */
#include "util/SHA256.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/TempDir.h"
#include "util/SHA1.h"

namespace {

using testing_support::TempDir;

// FIPS 180-2, appendix B, and the empty input.
TEST(SHA256Test, KnownVectors) {
    struct Case {
        std::string input;
        const char* expected;
    };
    // The 56-byte input leaves no room for the length in its first 64-byte block, so its padding
    // fills a second one.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, sha256(c.input)) << c.input;
}

TEST(SHA256Test, PiecesHashLikeTheWholeAndFinalResets) {
    const std::string whole(100000, 'x');
    SHA256 hash;
    // 128 pieces of 777 make 99456 bytes; substr cuts the last piece to the 544 left.
    for (size_t at = 0; at < whole.size(); at += 777) hash.update(whole.substr(at, 777));
    EXPECT_EQ(sha256(whole), hash.final());
    hash.update("abc");
    EXPECT_EQ(sha256("abc"), hash.final()) << "final() starts a new input";
}

// The same inputs as SHA1Test's, through OpenSSL.
TEST(SHA256Test, TheSha1DigestAgreesWithTheSha1Unit) {
    // 1000001 is one byte more than 15625 whole blocks of 64.
    for (const std::string& input : {std::string(), std::string("abc"), std::string(1000001, 'a')}) {
        Digest digest(Digest::Kind::SHA1);
        digest.update(input);
        EXPECT_EQ(sha1(input), digest.final()) << input.size();
    }
}

TEST(SHA256Test, FileLikeItsBytesAndMissingFileIsEmpty) {
    TempDir dir;
    const std::string bytes(300000, 'f');
    testing_support::writeFile(dir.file("a"), bytes);
    EXPECT_EQ(sha256(bytes), SHA256::fromFile(dir.file("a")));
    // No digest at all, unlike an empty file, which has one.
    EXPECT_EQ("", SHA256::fromFile(dir.file("missing")));
}

}  // namespace
