/*
 * Checks that a root keeps its signatures valid through writing, reading and respacing, and that
 * malformed files are refused with the exact reason. RootBuilders and TestSigningKey supply roots
 * and keys made afresh in the tests. Most refusal cases change one thing in a file that otherwise
 * reads well, so the expected message shows which check refused it.
 */
#include "config/TrustRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/RootBuilders.h"
#include "testing/TestSigningKey.h"

namespace {

using testing_support::TestSigningKey;

const long long kExpires = 1830000000;

TEST(TrustRootTest, TheBuiltInRootIsVersionOneOfTheBuiltInKeysInBothRoles) {
    // "P" and "B" are not base64 of 32 bytes: builtIn takes the texts without checking them.
    TrustRoot root = TrustRoot::builtIn({"P", "B"});
    EXPECT_EQ(1u, root.version);
    EXPECT_EQ((std::vector<std::string>{"P", "B"}), root.rootKeys);
    EXPECT_EQ(root.rootKeys, root.releaseKeys);
    EXPECT_EQ(1u, root.rootThreshold);
    EXPECT_EQ(1u, root.releaseThreshold);
    // kNever is the smallest long long, so a plain expires <= nowSeconds would call this root
    // expired at every moment; expiredAt has to test for kNever first.
    EXPECT_FALSE(root.expiredAt(1LL << 60));
}

TEST(TrustRootTest, ReadsWhatItWritesAndSignsItsCanonicalBytesWhateverTheSpacing) {
    TestSigningKey a, b;
    TrustRoot root = testing_support::makeRoot(7, kExpires, {&a, &b}, 2, {&b}, 1, 42);
    const std::string file = testing_support::signRoot(root, {&a, &b});
    TrustRoot read;
    std::vector<TrustRoot::Signature> signatures;
    std::string problem;
    ASSERT_TRUE(TrustRoot::read(file, read, signatures, problem)) << problem;
    EXPECT_EQ(root.canonicalBytes(), read.canonicalBytes());
    EXPECT_EQ(42u, read.releaseFloor);
    // Starts as true to show that signersAmong resets it.
    bool unavailable = true;
    EXPECT_EQ(2u, read.signersAmong(signatures, read.rootKeys, unavailable));
    EXPECT_FALSE(unavailable);
    // Both a and b signed, but only b is a release key, so the signatures that count 2 against the
    // root keys count 1 here.
    EXPECT_EQ(1u, read.signersAmong(signatures, read.releaseKeys, unavailable));

    // Spaced out, members in another order: the same root, the same signatures.
 std::string spaced = "{\n  " + file.substr(file.find("\"signatures\""));
    // rfind finds the brace that closes the whole object. Cutting there and adding "signed" after
    // the signatures puts the outer and inner members in another order, while the signatures stay
    // those made over the first text.
    spaced = spaced.substr(0, spaced.rfind('}')) + ",\n  \"signed\": {\"releaseFloor\": 42, \"version\": 7, "
             "\"type\": \"orvanta-root\", \"expires\": \"" + read.expiresText() + "\", \"rootKeys\": [\"" +
             a.publicKeyBase64() + "\", \"" + b.publicKeyBase64() + "\"], \"rootThreshold\": 2, "
             "\"releaseKeys\": [\"" + b.publicKeyBase64() + "\"], \"releaseThreshold\": 1}\n}\n";
    TrustRoot respaced;
    ASSERT_TRUE(TrustRoot::read(spaced, respaced, signatures, problem)) << problem << spaced;
    // Holds only if the signed text is rebuilt from the values: the bytes of this file's "signed"
    // part are not what a and b signed.
    EXPECT_EQ(2u, respaced.signersAmong(signatures, respaced.rootKeys, unavailable));
}

TEST(TrustRootTest, RefusesEveryFileNotOfTheForm) {
    TestSigningKey a, b;
    const std::string ka = a.publicKeyBase64(), kb = b.publicKeyBase64();
    auto withSigned = [&](const std::string& body) { return "{\"signed\": " + body + ", \"signatures\": []}"; };
    auto body = [&](const std::string& version, const std::string& rootKeys, const std::string& threshold,
                    const std::string& extra = "") {
        return "{\"type\":\"orvanta-root\",\"version\":" + version +
               ",\"expires\":\"2028-01-01T00:00:00Z\",\"rootKeys\":" + rootKeys + ",\"rootThreshold\":" + threshold +
               ",\"releaseKeys\":[\"" + ka + "\"],\"releaseThreshold\":1,\"releaseFloor\":0" + extra + "}";
    };
    // The base for the cases below. Its only "[]" is the empty signature list, which the bad
    // signature case finds and replaces.
    const std::string good = withSigned(body("2", "[\"" + ka + "\"]", "1"));
    struct Case {
        const char* what;
        std::string file;
        const char* problem;
    };
    // In the last case the 524288 added spaces are valid JSON white space, so only the size can be
    // the reason for refusal.
    const Case cases[] = {
        {"not JSON", "{\"signed\": ", "it is not a JSON object"},
        {"an array", "[]", "it is not a JSON object"},
        {"a member more", good.substr(0, good.size() - 1) + ", \"x\": 1}",
         "it does not hold exactly \"signed\" and \"signatures\""},
        {"version 1", withSigned(body("1", "[\"" + ka + "\"]", "1")), "its version is not a whole number of at least 2"},
        {"a negative version", withSigned(body("-2", "[\"" + ka + "\"]", "1")),
         "its version is not a whole number of at least 2"},
        {"a fraction", withSigned(body("2.5", "[\"" + ka + "\"]", "1")),
         "its version is not a whole number of at least 2"},
        {"no root key", withSigned(body("2", "[]", "1")), "its rootKeys is not a list of 1 to 32 keys"},
        {"a key twice", withSigned(body("2", "[\"" + ka + "\",\"" + ka + "\"]", "1")), "its rootKeys names a key twice"},
        {"a short key", withSigned(body("2", "[\"AAAA\"]", "1")),
         "its rootKeys holds something that is not base64 of a 32-byte key"},
        {"threshold 0", withSigned(body("2", "[\"" + ka + "\"]", "0")),
         "its rootThreshold is not a whole number from 1 to the number of its keys"},
        {"threshold above the keys", withSigned(body("2", "[\"" + ka + "\",\"" + kb + "\"]", "3")),
         "its rootThreshold is not a whole number from 1 to the number of its keys"},
        {"an unknown member", withSigned(body("2", "[\"" + ka + "\"]", "1", ",\"mirrors\":[]")),
         "its \"signed\" part does not hold exactly type, version, expires, rootKeys, rootThreshold, releaseKeys, "
         "releaseThreshold and releaseFloor"},
        {"a bad signature entry", good.substr(0, good.find("[]")) + "[{\"key\":\"" + ka + "\",\"signature\":\"AAAA\"}]}",
         "a signature is not a key and base64 of 64 bytes"},
        {"past 512 KiB", good + std::string(TrustRoot::kMaxFileBytes, ' '), "it is larger than 524288 bytes"},
    };
    for (const Case& c : cases) {
        TrustRoot root;
        std::vector<TrustRoot::Signature> signatures;
        std::string problem;
        EXPECT_FALSE(TrustRoot::read(c.file, root, signatures, problem)) << c.what;
        EXPECT_EQ(c.problem, problem) << c.what;
    }
    TrustRoot root;
    std::vector<TrustRoot::Signature> signatures;
    std::string problem;
    // Shows that the refusals above come from what a case changed, not from the shared text.
    EXPECT_TRUE(TrustRoot::read(good, root, signatures, problem)) << problem;
    // A time before 1970 is a time like any other, long past: never "never".
    std::string early = good;
    // Both times are 20 characters long. The new one is -1 in seconds since 1970: it has expired
    // at 0, and it is not taken for kNever although it is negative.
    early.replace(early.find("2028-01-01T00:00:00Z"), 20, "1969-12-31T23:59:59Z");
    ASSERT_TRUE(TrustRoot::read(early, root, signatures, problem)) << problem;
    EXPECT_TRUE(root.expiredAt(0));
    EXPECT_EQ("1969-12-31T23:59:59Z", root.expiresText());
}

}  // namespace
