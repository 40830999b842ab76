#include "release/ReleaseSigners.h"

#include <algorithm>
#include <set>

#include "config/SignatureSet.h"
#include "host/PrivateFile.h"
#include "host/SafeFile.h"
#include "util/Base64.h"

bool ReleaseSigners::readRoot(const std::string& path, TrustRoot& root,
                              std::vector<TrustRoot::Signature>& signatures, std::string& error) {
    std::string file, why;
    if (host::readSafeFile(path, TrustRoot::kMaxFileBytes, file, &why) != host::SafeFile::Status::Ok) {
        error = "cannot read the root " + path + ": " + why;
        return false;
    }
    std::string problem;
    if (!TrustRoot::read(file, root, signatures, problem)) {
        error = path + " is no root: " + problem;
        return false;
    }
    return true;
}

bool ReleaseSigners::load(const std::vector<std::string>& keyFiles, const std::string& rootFile,
                          const std::vector<std::string>& builtInKeys, std::ostream& progress, std::string& error) {
    mKeys.clear();
    for (const std::string& path : keyFiles) {
        SigningKey key;
        if (!SigningKey::load(path, key, error)) return false;
        if (host::isReadableByOthers(path))
            progress << "orvanta-release: warning: " << path << " can be read by others than its owner (chmod 600 it)"
                     << std::endl;
        mKeys.push_back(std::move(key));
    }
    mRootGiven = !rootFile.empty();
    if (mRootGiven) {
        std::vector<TrustRoot::Signature> signatures;
        if (!readRoot(rootFile, mRoot, signatures, error)) return false;
    } else {
        // Its one signature needed: the bundle's checks say whether the
        // executables trust the key, naming them.
        mRoot = TrustRoot::builtIn(builtInKeys);
        return true;
    }
    std::set<std::string> signers;
    for (size_t i = 0; i < mKeys.size(); ++i) {
        const std::string key = mKeys[i].publicKeyBase64();
        if (std::find(mRoot.releaseKeys.begin(), mRoot.releaseKeys.end(), key) == mRoot.releaseKeys.end()) {
            error = keyFiles[i] + " (" + key + ") is no release key of root " + std::to_string(mRoot.version);
            return false;
        }
        signers.insert(key);
    }
    if (signers.size() < mRoot.releaseThreshold) {
        error = "the keys given are " + std::to_string(signers.size()) + " distinct release keys of root " +
                std::to_string(mRoot.version) + ", " + std::to_string(mRoot.releaseThreshold) +
                " needed: players would refuse this release";
        return false;
    }
    return true;
}

bool ReleaseSigners::sign(const std::string& manifest, std::string& file, std::string& error) const {
    std::vector<SignatureSet::Entry> entries;
    std::set<std::string> done;
    for (const SigningKey& key : mKeys) {
        const std::string publicKey = key.publicKeyBase64();
        if (!done.insert(publicKey).second) continue;
        SignatureSet::Entry entry;
        if (!key.sign(manifest, entry.signature, error)) return false;
        entry.key = publicKey;
        entries.push_back(entry);
    }
    // One key: today's one line, which every installed player reads.
    if (entries.size() == 1) entries.front().key.clear();
    file = SignatureSet::write(entries);
    return true;
}
