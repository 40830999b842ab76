#pragma once

#include <string>
#include <vector>

#include "config/TrustRoot.h"
#include "testing/TestSigningKey.h"

namespace testing_support {

using Signers = std::vector<const TestSigningKey*>;

// The keys' base64 public keys, in order.
std::vector<std::string> publicKeys(const Signers& keys);

// A root of that version with these keys and thresholds.
TrustRoot makeRoot(unsigned long long version, long long expires, const Signers& rootKeys,
                   unsigned int rootThreshold, const Signers& releaseKeys, unsigned int releaseThreshold,
                   unsigned long long releaseFloor = 0);
// The root file, signed by each of the signers in turn (as key holders do).
std::string signRoot(const TrustRoot& root, const Signers& signers);
// A manifest's signature file: one "<key> <signature>" line per signer.
std::string signManifest(const std::string& manifest, const Signers& signers);
// A manifest with a "release" section of that version and expiry.
std::string releaseManifest(unsigned long long version, long long expires);

}  // namespace testing_support
