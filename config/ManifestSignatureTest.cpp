/*
 * Exercises the signature check with freshly made keys: first many signatures against one fixed
 * pair of keys, then unusable keys against one good signature. The expected outcomes separate text
 * that is no signature at all from a well-formed signature that no key matches.
 */
#include "config/ManifestSignature.h"

#include <gtest/gtest.h>

#include "testing/TestSigningKey.h"
#include "util/Base64.h"

namespace {

using Outcome = ManifestSignature::Outcome;
using testing_support::TestSigningKey;

TEST(ManifestSignatureTest, OnlyABuiltInKeysSignatureOverTheExactBytesVerifies) {
    TestSigningKey primary, backup, stranger;
    const std::string manifest = "{\"java\": {\"sha1\": \"abc\"}}\n";
    const std::string other = "{\"java\": {\"sha1\": \"abd\"}}\n";
    const std::vector<std::string> keys = {primary.publicKeyBase64(), backup.publicKeyBase64()};
    std::string changed = manifest;
    // Turns "java" into "jJva": the length stays the same, so only the content can make the check
    // fail.
    changed[3] = 'J';
    struct Case {
        const char* what;
        std::string manifest;
        std::string signature;
        Outcome outcome;
        size_t keyIndex;
    };
    // The two line-feed rows differ in where it is added: at the end of the signature it is
    // tolerated, at the end of the manifest it changes the signed bytes.
    const Case cases[] = {
        {"primary", manifest, primary.signatureFile(manifest), Outcome::Verified, 0},
        {"backup", manifest, backup.signatureFile(manifest), Outcome::Verified, 1},
        {"CR LF ending", manifest, Base64::encode(primary.sign(manifest)) + "\r\n", Outcome::Verified, 0},
        {"no line feed", manifest, Base64::encode(primary.sign(manifest)), Outcome::Verified, 0},
        {"one byte changed", changed, primary.signatureFile(manifest), Outcome::NoMatchingKey, 0},
        {"a line feed added", manifest + "\n", primary.signatureFile(manifest), Outcome::NoMatchingKey, 0},
        {"another manifest's", manifest, primary.signatureFile(other), Outcome::NoMatchingKey, 0},
        {"a key not built in", manifest, stranger.signatureFile(manifest), Outcome::NoMatchingKey, 0},
        {"empty", manifest, "", Outcome::Malformed, 0},
        {"garbage", manifest, "this is no signature\n", Outcome::Malformed, 0},
        {"base64 of 63 bytes", manifest, Base64::encode(std::string(63, 'x')), Outcome::Malformed, 0},
        {"two lines", manifest, primary.signatureFile(manifest) + primary.signatureFile(manifest),
         Outcome::Malformed, 0},
        {"64 bytes of nothing", manifest, Base64::encode(std::string(64, '\0')), Outcome::NoMatchingKey, 0},
    };
    for (const Case& c : cases) {
        // 99 is no position in keys, so a Verified outcome that left keyIndex unset would fail the
        // comparison below.
        size_t keyIndex = 99;
        EXPECT_EQ(c.outcome, ManifestSignature::check(c.manifest, c.signature, keys, keyIndex)) << c.what;
        if (c.outcome == Outcome::Verified) {
            EXPECT_EQ(c.keyIndex, keyIndex) << c.what;
        }
    }
}

TEST(ManifestSignatureTest, AKeyThatIsNotAKeyNeverMatches) {
    TestSigningKey primary;
    const std::string manifest = "{}";
    size_t keyIndex = 99;
    // The last two are valid base64 but one byte short of and one byte over the 32 a key needs, so
    // the length test has to drop them.
    for (const std::string& key : {std::string(""), std::string("not base64"),
                                   Base64::encode(std::string(31, 'k')), Base64::encode(std::string(33, 'k'))}) {
        EXPECT_EQ(Outcome::NoMatchingKey,
                  ManifestSignature::check(manifest, primary.signatureFile(manifest), {key}, keyIndex))
            << key;
    }
    // A broken key before a good one does not hide the good one.
    EXPECT_EQ(Outcome::Verified, ManifestSignature::check(manifest, primary.signatureFile(manifest),
                                                          {"x", primary.publicKeyBase64()}, keyIndex));
    // The position counts the skipped key too: the good one is second in the list, hence 1 and not
    // 0.
    EXPECT_EQ(1u, keyIndex);
    EXPECT_EQ(Outcome::NoMatchingKey,
              ManifestSignature::check(manifest, primary.signatureFile(manifest), {}, keyIndex));
}

}  // namespace
