/*
 * Runs the whole decision on manifests signed by throwaway keys, with a fixed clock and a
 * temporary folder for the record of accepted releases. One large table compares the exact log
 * line of each refusal, so rewording a message in the code means changing it here too. The other
 * tests cover the time format, a build without keys, the rising version floor and a weak built-in
 * key. The usual expiry, 2027-01-20, lies 30 days after the fixed clock.
 */
#include "config/ManifestTrust.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/TempDir.h"
#include "testing/TestSigningKey.h"
#include "util/Base64.h"

namespace {

using testing_support::TempDir;
using testing_support::TestSigningKey;
using Clock = std::chrono::system_clock;

// 2026-12-21T00:00:00Z
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1797811200));

// The release argument is pasted in as raw JSON, so a test can give a field the wrong type; an
// empty one leaves the section out.
std::string manifest(const std::string& release) {
    return "{\"java\": {\"sha1\": \"0123\"}" + (release.empty() ? "" : ", \"release\": " + release) + "}\n";
}

TEST(ManifestTrustTest, ParsesUtcTimesOfOneFormOnly) {
    struct Case {
        const char* text;
        bool valid;
        long long seconds;
    };
    // 2000 and 1900 stand on the two sides of the century rule: only the one divisible by 400 has
    // a February 29. The last second of 2028-02-29 is 21243 * 86400 + 86399 = 1835481599.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"2026-12-21T00:00:00Z", true, 1797811200},
        {"2027-01-20T00:00:00Z", true, 1800403200},
        {"2028-02-29T23:59:59Z", true, 1835481599},
        {"2000-02-29T00:00:00Z", true, 951782400},
        {"2027-02-29T00:00:00Z", false, 0},
        {"1900-02-29T00:00:00Z", false, 0},
        {"2027-13-01T00:00:00Z", false, 0},
        {"2027-00-01T00:00:00Z", false, 0},
        {"2027-04-31T00:00:00Z", false, 0},
        {"2027-01-20T24:00:00Z", false, 0},
        {"2027-01-20T00:60:00Z", false, 0},
        {"2027-01-20T00:00:60Z", false, 0},
        {"2027-01-20T00:00:00", false, 0},
        {"2027-01-20T00:00:00+00:00", false, 0},
        {"2027-01-20 00:00:00Z", false, 0},
        {"2027-01-20T00:00:00.5Z", false, 0},
        {"2027-1-20T00:00:00Z", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        long long seconds = -1;
        EXPECT_EQ(c.valid, ManifestTrust::parseUtcTime(c.text, seconds)) << c.text;
        // The seconds are compared for valid texts only; what a refused text leaves in them is not
        // tested.
        if (c.valid) {
            EXPECT_EQ(c.seconds, seconds) << c.text;
        }
    }
}

TEST(ManifestTrustTest, WithoutKeysEveryManifestIsTakenUnchecked) {
    TempDir dir;
    ManifestTrust trust({}, dir.path());
    EXPECT_FALSE(trust.checksSignatures());
    // With a key built in, this call would be refused for the failed fetch alone, and "{}" has no
    // release section either.
    ManifestTrust::Verdict verdict = trust.judge("{}", "", "no signature file", kNow);
    EXPECT_TRUE(verdict.accepted);
    EXPECT_EQ("Manifests are not signature-checked: no key is built in", verdict.line);
    EXPECT_TRUE(trust.remember(verdict));
    // An unchecked manifest must leave no record, or it could set a floor for signed releases
    // later.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/acceptedrelease.txt"));
}

TEST(ManifestTrustTest, UsesOnlyASignedCurrentManifest) {
    TestSigningKey primary, backup, stranger;
    const std::string good = manifest("{\"version\": 7, \"expires\": \"2027-01-20T00:00:00Z\"}");
    const std::string other = manifest("{\"version\": 8, \"expires\": \"2027-01-20T00:00:00Z\"}");
    std::string changed = good;
    // Changes one digit inside a JSON string, so the manifest still parses and only the signature
    // can fail.
    changed[changed.find("0123")] = '9';
    auto signedBy = [](const TestSigningKey& key, const std::string& m) { return key.signatureFile(m); };
    struct Case {
        const char* what;
        std::string manifest;
        std::string signature;
        std::string signatureError;
        // Written to the record before judging, as if an earlier run had accepted that release.
        unsigned long long acceptedBefore;  // 0: none
        bool accepted;
        std::string line;
    };
    const std::string refused = "Manifest refused: ";
    const std::string noKey =
        refused + "the signature does not verify with any built-in key over the bytes received";
    const auto releaseOf = [&](const char* release) { return manifest(release); };
    // One second before kNow; the next manifest expires exactly at kNow, and both have to be
    // refused.
    const std::string expired = releaseOf("{\"version\": 7, \"expires\": \"2026-12-20T23:59:59Z\"}");
    const std::string expiresNow = releaseOf("{\"version\": 7, \"expires\": \"2026-12-21T00:00:00Z\"}");
    const std::string noRelease = manifest("");
    const std::string textVersion = releaseOf("{\"version\": \"7\", \"expires\": \"2027-01-20T00:00:00Z\"}");
    const std::string negative = releaseOf("{\"version\": -1, \"expires\": \"2027-01-20T00:00:00Z\"}");
    const std::string fraction = releaseOf("{\"version\": 7.5, \"expires\": \"2027-01-20T00:00:00Z\"}");
    // Without the final Z this is still a text, so readRelease lets it through and parseUtcTime
    // refuses it. That is why its expected line lacks the words "signed, but".
    const std::string localTime = releaseOf("{\"version\": 7, \"expires\": \"2027-01-20T00:00:00\"}");
    const std::string noExpiry = releaseOf("{\"version\": 7}");
    // Each refused row is meant to fail at one step only. The expired manifests, for example, are
    // properly signed and have no earlier release recorded, so the expiry is all that is left to
    // refuse them.
    const Case cases[] = {
        {"signed by the primary key", good, signedBy(primary, good), "", 0, true,
         "Manifest signature verified with built-in key 1: release 7, expires 2027-01-20T00:00:00Z"},
        {"signed by the backup key", good, signedBy(backup, good), "", 0, true,
         "Manifest signature verified with built-in key 2: release 7, expires 2027-01-20T00:00:00Z"},
        {"the version accepted before", good, signedBy(primary, good), "", 7, true,
         "Manifest signature verified with built-in key 1: release 7, expires 2027-01-20T00:00:00Z"},
        {"one byte changed", changed, signedBy(primary, good), "", 0, false, noKey},
        {"no signature", good, "", "https://h/ov/launcher.json.sig: HTTP status 404", 0, false,
         refused + "no signature (https://h/ov/launcher.json.sig: HTTP status 404)"},
        {"a signature of garbage", good, "garbage\n", "", 0, false,
         refused + "the signature is not base64 of 64 bytes on one line"},
        {"a key not built in", good, signedBy(stranger, good), "", 0, false, noKey},
        {"the signature of another manifest", good, signedBy(primary, other), "", 0, false, noKey},
        {"expired", expired, signedBy(primary, expired), "", 0, false,
         refused + "release 7 expired at 2026-12-20T23:59:59Z"},
        {"expires this second", expiresNow, signedBy(primary, expiresNow), "", 0, false,
         refused + "release 7 expired at 2026-12-21T00:00:00Z"},
        {"older than one accepted before", good, signedBy(primary, good), "", 8, false,
         refused + "release 7 is older than release 8, accepted before"},
        {"no release section", noRelease, signedBy(primary, noRelease), "", 0, false,
         refused + "signed, but it has no \"release\" section"},
        {"a version in quotes", textVersion, signedBy(primary, textVersion), "", 0, false,
         refused + "signed, but its release.version is not a whole number of at least 0"},
        {"a negative version", negative, signedBy(primary, negative), "", 0, false,
         refused + "signed, but its release.version is not a whole number of at least 0"},
        {"a version with a fraction", fraction, signedBy(primary, fraction), "", 0, false,
         refused + "signed, but its release.version is not a whole number of at least 0"},
        {"a local time", localTime, signedBy(primary, localTime), "", 0, false,
         refused + "its release.expires \"2027-01-20T00:00:00\" is not a UTC time like 2027-01-20T00:00:00Z"},
        {"no expiry", noExpiry, signedBy(primary, noExpiry), "", 0, false,
         refused + "signed, but its release.expires is not a text"},
        {"not JSON, signed", "<html>", signedBy(primary, "<html>"), "", 0, false,
         refused + "signed, but it is not a JSON object"},
    };
    for (const Case& c : cases) {
        // A new folder for each row, as a release recorded by one row would otherwise be the floor
        // for the next.
        TempDir dir;
        ManifestTrust trust({primary.publicKeyBase64(), backup.publicKeyBase64()}, dir.path());
        if (c.acceptedBefore > 0) {
            ASSERT_TRUE(ReleaseState(dir.path()).recordAccepted(c.acceptedBefore));
        }
        ManifestTrust::Verdict verdict = trust.judge(c.manifest, c.signature, c.signatureError, kNow);
        EXPECT_EQ(c.accepted, verdict.accepted) << c.what;
        EXPECT_EQ(c.line, verdict.line) << c.what;
        // Called for refused verdicts too: it has to report success and write nothing, which the
        // check of the record below confirms.
        EXPECT_TRUE(trust.remember(verdict)) << c.what;
        unsigned long long recorded = 0;
        // Reads through a new ReleaseState, so the value has to come from the folder and not from
        // the memory of the object under test.
        EXPECT_TRUE(ReleaseState(dir.path()).highestAccepted(recorded)) << c.what;
        // The accepted rows all carry release 7. A refused row must leave the record as it was,
        // with 0 standing for no record.
        EXPECT_EQ(c.accepted ? 7u : c.acceptedBefore, recorded) << c.what;
    }
}

// Once release 8 was used, release 7 is refused, even signed and current.
TEST(ManifestTrustTest, AnAcceptedReleaseRaisesTheFloor) {
    TestSigningKey primary;
    TempDir dir;
    ManifestTrust trust({primary.publicKeyBase64()}, dir.path());
    const std::string seven = manifest("{\"version\": 7, \"expires\": \"2027-01-20T00:00:00Z\"}");
    const std::string eight = manifest("{\"version\": 8, \"expires\": \"2027-01-20T00:00:00Z\"}");
    EXPECT_TRUE(trust.remember(trust.judge(seven, primary.signatureFile(seven), "", kNow)));
    ManifestTrust::Verdict newer = trust.judge(eight, primary.signatureFile(eight), "", kNow);
    EXPECT_TRUE(newer.accepted);
    // This call raises the floor from 7 to 8. Without it, the second judging of release 7 below
    // would still pass, since an equal version is allowed.
    EXPECT_TRUE(trust.remember(newer));
    ManifestTrust::Verdict older = trust.judge(seven, primary.signatureFile(seven), "", kNow);
    EXPECT_FALSE(older.accepted);
    EXPECT_EQ("Manifest refused: release 7 is older than release 8, accepted before", older.line);
}

// A weak built-in key (the identity point) is never used, even for the
// signature it would "verify" over any bytes; a good key beside it still is.
TEST(ManifestTrustTest, AWeakBuiltInKeyIsNeverUsed) {
    TempDir dir;
    TestSigningKey primary;
    const std::string weak = "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    // The first half encodes the identity point and the second half the number zero. With the
    // identity as the key too, both sides of the Ed25519 equation are the identity, whatever the
    // message is.
    std::string forged(64, '\0');
    forged[0] = 1;
    const std::string unsignedManifest = manifest("{\"version\": 99, \"expires\": \"2027-01-20T00:00:00Z\"}");
    // With the weak key alone, the refusal has to name it, counted from 1 in the log line.
    ManifestTrust alone({weak}, dir.path());
    ManifestTrust::Verdict verdict = alone.judge(unsignedManifest, Base64::encode(forged) + "\n", "", kNow);
    EXPECT_FALSE(verdict.accepted);
    EXPECT_EQ("Manifest refused: built-in key 1 is a weak key (not the canonical encoding of a point of prime "
              "order) and is never used; no other built-in key verifies the signature",
              verdict.line);
    // Can share the folder with the first object, because no verdict in this test is passed to
    // remember.
    ManifestTrust beside({weak, primary.publicKeyBase64()}, dir.path());
    // The good key does not match this signature, and its presence must not let the weak one
    // through.
    EXPECT_FALSE(beside.judge(unsignedManifest, Base64::encode(forged) + "\n", "", kNow).accepted);
    // The weak key stands first in the list, so this passes only if the search goes on after it
    // and a verified key outranks the weak result.
    ManifestTrust::Verdict good = beside.judge(unsignedManifest, primary.signatureFile(unsignedManifest), "", kNow);
    EXPECT_TRUE(good.accepted) << good.line;
    EXPECT_EQ("Manifest signature verified with built-in key 2: release 99, expires 2027-01-20T00:00:00Z", good.line);
}

}  // namespace
