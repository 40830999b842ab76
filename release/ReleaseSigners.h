#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "config/TrustRoot.h"
#include "release/SigningKey.h"

// The keys a release is signed with and the root they must satisfy: the
// root given to publish (--root ROOT.json) or, without one, the root built
// into the bundle (its launcher's keys, version 1). Every key must be a
// release key of that root and, together, distinct keys must reach its
// release threshold. The signature file is today's one line for one key,
// one "<key> <signature>" line per key for more (SignatureSet). Private
// halves are never printed. One thread; reports by its result with an
// error text.
class ReleaseSigners {
public:
    // Loads every key file and the root; progress gets the warnings (a key
    // file others can read).
    bool load(const std::vector<std::string>& keyFiles, const std::string& rootFile,
              const std::vector<std::string>& builtInKeys, std::ostream& progress, std::string& error);
    // The signature file over exactly these bytes.
    bool sign(const std::string& manifest, std::string& file, std::string& error) const;

    bool rootGiven() const { return mRootGiven; }
    const TrustRoot& root() const { return mRoot; }
    std::string firstPublicKey() const { return mKeys.empty() ? "" : mKeys.front().publicKeyBase64(); }

    // Reads a root file for the tool: its form only (TrustRoot::read).
    static bool readRoot(const std::string& path, TrustRoot& root, std::vector<TrustRoot::Signature>& signatures,
                         std::string& error);

private:
    std::vector<SigningKey> mKeys;
    TrustRoot mRoot;
    bool mRootGiven = false;
};
