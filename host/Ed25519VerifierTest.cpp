/*
 * Checks the Ed25519 verifier with published vectors, with a signature made at run time and with
 * keys that must be refused. The vectors are kept as hex and pass through fromHex, because the
 * verifier takes raw bytes. Refusals are compared with the exact result, so a wrong length, a weak
 * key and a plain mismatch are told apart. No test relies on another having run: the crypto
 * library loads at whichever check comes first.
 */
#include "host/Ed25519Verifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/TestSigningKey.h"

namespace {

using host::Ed25519Verifier;

// Takes two digits at a time, so "72" gives the single byte 0x72 and an empty string gives no
// bytes. A last unpaired digit is dropped; a pair that does not start with a hex digit makes
// std::stoi throw.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// RFC 8032, section 7.1, TEST 1 and TEST 2.
TEST(Ed25519VerifierTest, KnownVectorsVerifyAndAnyChangeIsRefused) {
    EXPECT_TRUE(Ed25519Verifier::prepare()) << Ed25519Verifier::unavailableReason();
    struct Case {
        const char* publicKey;
        const char* message;
        const char* signature;
    };
    const Case cases[] = {
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.publicKey);
        const std::string key = fromHex(c.publicKey);
        const std::string message = fromHex(c.message);
        const std::string signature = fromHex(c.signature);
        EXPECT_EQ(Ed25519Verifier::Result::Valid, Ed25519Verifier::verify(key, message, signature))
            << Ed25519Verifier::unavailableReason();
        std::string otherSignature = signature;
        // Flips one bit and keeps the length at 64, so the answer must be Invalid and not
        // BadInput.
        otherSignature[10] = static_cast<char>(otherSignature[10] ^ 1);
        EXPECT_EQ(Ed25519Verifier::Result::Invalid, Ed25519Verifier::verify(key, message, otherSignature));
        EXPECT_EQ(Ed25519Verifier::Result::Invalid,
                  Ed25519Verifier::verify(key, message + "x", signature));
        // Wrong lengths: a key of 31 bytes here, a signature of 65 below.
        EXPECT_EQ(Ed25519Verifier::Result::BadInput,
                  Ed25519Verifier::verify(key.substr(1), message, signature));
        EXPECT_EQ(Ed25519Verifier::Result::BadInput,
                  Ed25519Verifier::verify(key, message, signature + "x"));
    }
    // The other vector's key does not verify the first's signature.
    EXPECT_EQ(Ed25519Verifier::Result::Invalid,
              Ed25519Verifier::verify(fromHex(cases[1].publicKey), "", fromHex(cases[0].signature)));
}

// A key made here and a signature over a larger message, as a publisher
// signs a manifest.
TEST(Ed25519VerifierTest, VerifiesWhatOpenSslSigned) {
    const testing_support::TestSigningKey key;
    const std::string publicKey = key.publicKey();
    // Stops the test on a wrong length, which would otherwise show up below only as BadInput.
    ASSERT_EQ(32u, publicKey.size());
    const std::string message(100000, 'm');
    const std::string signature = key.sign(message);
    ASSERT_EQ(64u, signature.size());
    EXPECT_EQ(Ed25519Verifier::Result::Valid, Ed25519Verifier::verify(publicKey, message, signature));
    std::string changed = message;
    // Changes byte 50000 alone, so a check that read only the start or the end of the message
    // would fail here.
    changed[changed.size() / 2] = 'n';
    EXPECT_EQ(Ed25519Verifier::Result::Invalid, Ed25519Verifier::verify(publicKey, changed, signature));
}

// Keys of small order and non-canonical encodings are no keys: with them
// OpenSSL alone verifies signatures that nobody made (the identity point
// verifies "01" followed by 63 zero bytes over any message).
TEST(Ed25519VerifierTest, WeakKeysAreRefused) {
    // R is the identity point (01, then zeros) and S is 0. With the identity as key, S*B = R + k*A
    // holds for every k, and so for every message.
    std::string forged(64, '\0');
    forged[0] = 1;
    struct Case {
        const char* what;
        std::string key;
    };
    std::string identity(32, '\0');
    identity[0] = 1;
    // Little-endian, with p = 2^255 - 19: p + 1 ends in 256 - 18 = 0xee and p - 1 in 256 - 20 =
    // 0xec. The last byte is 0x7f because its top bit holds the sign of x.
    std::string nonCanonical(32, '\xff');  // y = p + 1, the identity again
    nonCanonical[0] = '\xee';
    nonCanonical[31] = '\x7f';
    std::string order2(32, '\xff');  // y = -1: the point of order 2
    order2[0] = '\xec';
    order2[31] = '\x7f';
    const Case cases[] = {{"the identity (order 1)", identity},
                          {"zero (order 4)", std::string(32, '\0')},
                          {"the point of order 2", order2},
                          {"a non-canonical encoding", nonCanonical}};
    for (const Case& c : cases) {
        EXPECT_FALSE(Ed25519Verifier::isValidKey(c.key)) << c.what;
        // WeakKey, not Invalid, is expected: the key must be refused for itself, whatever the
        // message.
        for (const std::string& message : {std::string("{}"), std::string("{\"release\": 99}\n")})
            EXPECT_EQ(Ed25519Verifier::Result::WeakKey, Ed25519Verifier::verify(c.key, message, forged)) << c.what;
    }
    // RFC 8032, section 7.1, TEST 1: a real key is valid.
    EXPECT_TRUE(Ed25519Verifier::isValidKey(fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")))
        << Ed25519Verifier::unavailableReason();
}

}  // namespace
