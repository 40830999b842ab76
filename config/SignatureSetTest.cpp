/*
 * Checks that signature files are read strictly and that signers are counted per key, not per
 * line. The first test drives SignatureSet::read with a table of texts; the second gives
 * hand-built entries to SignatureSet::signers, then sends a pair through write and read. Each test
 * makes its own keys and signs its messages with them, so no stored signature is needed.
 */
#include "config/SignatureSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/TestSigningKey.h"
#include "util/Base64.h"

namespace {

using testing_support::TestSigningKey;

TEST(SignatureSetTest, ReadsTodaysOneLineAndLinesWithOrWithoutTheirKey) {
    TestSigningKey a, b;
    const std::string m = "{\"release\": {}}\n";
    const std::string sigA = Base64::encode(a.sign(m)), sigB = Base64::encode(b.sign(m));
    struct Case {
        const char* what;
        std::string text;
        size_t entries;  // 0: refused
    };
    const Case cases[] = {
        {"today's file", sigA + "\n", 1},
        {"today's file without its line feed", sigA, 1},
        {"today's file with CR LF", sigA + "\r\n", 1},
        {"two named lines", a.publicKeyBase64() + " " + sigA + "\n" + b.publicKeyBase64() + " " + sigB + "\n", 2},
        {"a named and a plain line", a.publicKeyBase64() + " " + sigA + "\n" + sigB + "\n", 2},
        {"empty", "", 0},
        {"a blank line", sigA + "\n\n", 0},
        {"a short signature", "AAAA\n", 0},
        {"a short key", "AAAA " + sigA + "\n", 0},
        {"two spaces", a.publicKeyBase64() + "  " + sigA + "\n", 0},
        {"33 lines", [&] {
             // 33 is one more than kMaxEntries. At 88 characters and a line feed each, the lines
             // take 2937 bytes, far below kMaxFileBytes, so the number of lines is the reason for
             // refusal.
             std::string t;
             for (int i = 0; i < 33; ++i) t += sigA + "\n";
             return t;
         }(), 0},
    };
    for (const Case& c : cases) {
        std::vector<SignatureSet::Entry> entries;
        // A count of 0 expects both a false result and an empty vector: the good first line of "a
        // blank line" must not be left behind in entries.
        EXPECT_EQ(c.entries != 0, SignatureSet::read(c.text, entries)) << c.what;
        EXPECT_EQ(c.entries, entries.size()) << c.what;
    }
}

TEST(SignatureSetTest, CountsDistinctKeysOfTheListThatSignedTheseBytes) {
    TestSigningKey a, b, c;
    const std::string m = "manifest", other = "manifest2";
    const std::vector<std::string> keys{a.publicKeyBase64(), b.publicKeyBase64()};
    auto named = [](const TestSigningKey& k, const std::string& bytes) {
        return SignatureSet::Entry{k.publicKeyBase64(), k.sign(bytes)};
    };
    struct Case {
        const char* what;
        std::vector<SignatureSet::Entry> entries;
        size_t signers;
    };
    // A named entry counts only for the key it names: the last case holds a valid signature by b,
    // itself in the list, yet counts 0 because the line names a.
    const Case cases[] = {
        {"both", {named(a, m), named(b, m)}, 2},
        {"one key twice", {named(a, m), named(a, m)}, 1},
        {"a plain line of each", {{"", a.sign(m)}, {"", b.sign(m)}}, 2},
        {"a plain and a named line of one key", {{"", a.sign(m)}, named(a, m)}, 1},
        {"a key outside the list", {named(c, m), named(a, m)}, 1},
        {"other bytes", {named(a, other), named(b, m)}, 1},
        {"a line named by a but signed by b", {{a.publicKeyBase64(), b.sign(m)}}, 0},
    };
    for (const Case& k : cases) {
        SignatureSet::Count count = SignatureSet::signers(m, k.entries, keys);
        EXPECT_EQ(k.signers, count.signers) << k.what;
        EXPECT_EQ(k.signers, count.indexes.size()) << k.what;
        EXPECT_FALSE(count.unavailable) << k.what;
    }
    // Written and read back: the same lines.
    std::vector<SignatureSet::Entry> entries{named(a, m), {"", b.sign(m)}}, read;
    ASSERT_TRUE(SignatureSet::read(SignatureSet::write(entries), read));
    EXPECT_EQ(2u, SignatureSet::signers(m, read, keys).signers);
}

}  // namespace
