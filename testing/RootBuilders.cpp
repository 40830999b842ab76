#include "testing/RootBuilders.h"

#include "config/ManifestTrust.h"
#include "config/SignatureSet.h"

namespace testing_support {

std::vector<std::string> publicKeys(const Signers& keys) {
    std::vector<std::string> list;
    for (const TestSigningKey* key : keys) list.push_back(key->publicKeyBase64());
    return list;
}

TrustRoot makeRoot(unsigned long long version, long long expires, const Signers& rootKeys,
                   unsigned int rootThreshold, const Signers& releaseKeys, unsigned int releaseThreshold,
                   unsigned long long releaseFloor) {
    TrustRoot root;
    root.version = version;
    root.expires = expires;
    root.rootKeys = publicKeys(rootKeys);
    root.rootThreshold = rootThreshold;
    root.releaseKeys = publicKeys(releaseKeys);
    root.releaseThreshold = releaseThreshold;
    root.releaseFloor = releaseFloor;
    return root;
}

std::string signRoot(const TrustRoot& root, const Signers& signers) {
    std::vector<TrustRoot::Signature> signatures;
    for (const TestSigningKey* key : signers)
        signatures.push_back({key->publicKeyBase64(), key->sign(root.canonicalBytes())});
    return TrustRoot::write(root, signatures);
}

std::string signManifest(const std::string& manifest, const Signers& signers) {
    std::vector<SignatureSet::Entry> entries;
    for (const TestSigningKey* key : signers) entries.push_back({key->publicKeyBase64(), key->sign(manifest)});
    return SignatureSet::write(entries);
}

std::string releaseManifest(unsigned long long version, long long expires) {
    return "{\"java\": {\"sha1\": \"0123\"}, \"release\": {\"version\": " + std::to_string(version) +
           ", \"expires\": \"" + ManifestTrust::formatUtcTime(expires) + "\"}}\n";
}

}  // namespace testing_support
