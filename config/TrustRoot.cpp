/*
 * Turns a root file into a TrustRoot and back, and counts who signed it. read checks the size, the
 * JSON form and then each value, and stops at the first failure with its reason in problem.
 * canonicalBytes builds the one text that signatures cover; write puts it in the file and
 * signersAmong verifies against it. read itself verifies no signature: its caller has to pass the
 * signatures to signersAmong and compare the count with a threshold.
 */
#include "config/TrustRoot.h"

#include <algorithm>
#include <set>

#include <json/value.h>

#include "config/JsonParser.h"
#include "config/ManifestTrust.h"
#include "host/Ed25519Verifier.h"
#include "util/Base64.h"

namespace {

// readSigned compares with this text and canonicalBytes writes it, so it is part of the signed
// bytes: changing it would invalidate existing signatures.
const char kType[] = "orvanta-root";

// Equal size plus the presence of each name rules out extra members: with 2 names, an object of 3
// members fails on size, and one of 2 with a wrong name fails in the loop. The names passed must
// be distinct.
bool exactMembers(const Json::Value& object, std::initializer_list<const char*> names) {
    if (!object.isObject() || object.size() != names.size()) return false;
    for (const char* name : names)
        if (!object.isMember(name)) return false;
    return true;
}

bool isKey(const std::string& text) {
    std::string raw;
    return Base64::decode(text, raw) && raw.size() == 32;
}

// Appends to keys as it goes, so keys may hold part of the list when this returns false.
// TrustRoot::read passes in a fresh root and drops it on failure.
bool readKeys(const Json::Value& list, const char* name, std::vector<std::string>& keys, std::string& problem) {
    if (!list.isArray() || list.empty() || list.size() > TrustRoot::kMaxKeys) {
        problem = std::string("its ") + name + " is not a list of 1 to " + std::to_string(TrustRoot::kMaxKeys) +
                  " keys";
        return false;
    }
    std::set<std::string> seen;
    for (const Json::Value& key : list) {
        if (!key.isString() || !isKey(key.asString())) {
            problem = std::string("its ") + name + " holds something that is not base64 of a 32-byte key";
            return false;
        }
        // With one key named twice, a threshold of 2 would pass readThreshold, yet signersAmong
        // counts distinct keys and could never reach it.
        if (!seen.insert(key.asString()).second) {
            problem = std::string("its ") + name + " names a key twice";
            return false;
        }
        keys.push_back(key.asString());
    }
    return true;
}

bool readThreshold(const Json::Value& value, const char* name, size_t keys, unsigned int& threshold,
                   std::string& problem) {
    // The type tests come first because asUInt64 fails on a value it cannot represent, such as -1.
    // With 2 keys, 1 and 2 pass while 0 and 3 do not: 0 would ask for no signature at all, and 3
    // could never be met.
    if (!value.isIntegral() || !value.isUInt64() || value.asUInt64() < 1 || value.asUInt64() > keys) {
        problem = std::string("its ") + name + " is not a whole number from 1 to the number of its keys";
        return false;
    }
    threshold = static_cast<unsigned int>(value.asUInt64());
    return true;
}

bool readNumber(const Json::Value& value, unsigned long long& number) {
    if (!value.isIntegral() || !value.isUInt64()) return false;
    number = value.asUInt64();
    return true;
}

bool readSigned(const Json::Value& body, TrustRoot& root, std::string& problem) {
    if (!exactMembers(body, {"type", "version", "expires", "rootKeys", "rootThreshold", "releaseKeys",
                             "releaseThreshold", "releaseFloor"})) {
        problem = "its \"signed\" part does not hold exactly type, version, expires, rootKeys, rootThreshold, "
                  "releaseKeys, releaseThreshold and releaseFloor";
        return false;
    }
    if (!body["type"].isString() || body["type"].asString() != kType) {
        problem = std::string("its type is not \"") + kType + "\"";
        return false;
    }
    // Version 1 belongs to builtIn, so a file starts at 2.
    if (!readNumber(body["version"], root.version) || root.version < 2) {
        problem = "its version is not a whole number of at least 2";
        return false;
    }
    if (!body["expires"].isString() || !ManifestTrust::parseUtcTime(body["expires"].asString(), root.expires)) {
        problem = "its expires is not a UTC time like 2028-01-01T00:00:00Z";
        return false;
    }
    // Each threshold is checked against the size of its key list, so the list has to be read
    // first; the || chain evaluates size() only after readKeys has filled the list.
    if (!readKeys(body["rootKeys"], "rootKeys", root.rootKeys, problem) ||
        !readThreshold(body["rootThreshold"], "rootThreshold", root.rootKeys.size(), root.rootThreshold, problem) ||
        !readKeys(body["releaseKeys"], "releaseKeys", root.releaseKeys, problem) ||
        !readThreshold(body["releaseThreshold"], "releaseThreshold", root.releaseKeys.size(),
                       root.releaseThreshold, problem))
        return false;
    if (!readNumber(body["releaseFloor"], root.releaseFloor)) {
        problem = "its releaseFloor is not a whole number of at least 0";
        return false;
    }
    return true;
}

// Checks the form only. An empty list passes, and so do several entries by one key or by keys the
// root does not name; signersAmong decides what counts.
bool readSignatures(const Json::Value& list, std::vector<TrustRoot::Signature>& signatures, std::string& problem) {
    if (!list.isArray() || list.size() > TrustRoot::kMaxSignatures) {
        problem = "its signatures are not a list of at most " + std::to_string(TrustRoot::kMaxSignatures);
        return false;
    }
    for (const Json::Value& entry : list) {
        TrustRoot::Signature signature;
        if (!exactMembers(entry, {"key", "signature"}) || !entry["key"].isString() ||
            !entry["signature"].isString() || !isKey(entry["key"].asString()) ||
            !Base64::decode(entry["signature"].asString(), signature.signature) ||
            signature.signature.size() != 64) {
            problem = "a signature is not a key and base64 of 64 bytes";
            return false;
        }
        signature.key = entry["key"].asString();
        signatures.push_back(signature);
    }
    return true;
}

void appendList(std::string& text, const std::vector<std::string>& keys) {
    text += '[';
    for (size_t i = 0; i < keys.size(); ++i) text += (i == 0 ? "\"" : ",\"") + keys[i] + "\"";
    text += ']';
}

}  // namespace

// Takes the keys as they are, without the checks of readKeys; signersAmong later skips a key that
// does not decode to 32 bytes.
TrustRoot TrustRoot::builtIn(const std::vector<std::string>& keys) {
    TrustRoot root;
    root.version = 1;
    root.expires = kNever;
    root.rootKeys = keys;
    root.releaseKeys = keys;
    root.rootThreshold = 1;
    root.releaseThreshold = 1;
    return root;
}

// Member order, spacing and number format are fixed because signatures cover these exact bytes.
// Keys stay in list order, so the same keys in another order give another text and need new
// signatures.
std::string TrustRoot::canonicalBytes() const {
    // Keys are base64 and the time is digits and punctuation: nothing to escape.
    std::string text = std::string("{\"type\":\"") + kType + "\",\"version\":" + std::to_string(version) +
                       ",\"expires\":\"" + expiresText() + "\",\"rootKeys\":";
    appendList(text, rootKeys);
    text += ",\"rootThreshold\":" + std::to_string(rootThreshold) + ",\"releaseKeys\":";
    appendList(text, releaseKeys);
    text += ",\"releaseThreshold\":" + std::to_string(releaseThreshold) +
            ",\"releaseFloor\":" + std::to_string(releaseFloor) + "}";
    return text;
}

std::string TrustRoot::expiresText() const {
    return expires == kNever ? "never" : ManifestTrust::formatUtcTime(expires);
}

// Sorted copies are compared, so {P, B} equals {B, P}. The release threshold is not part of the
// comparison.
bool TrustRoot::sameReleaseKeys(const TrustRoot& other) const {
    std::vector<std::string> mine = releaseKeys, theirs = other.releaseKeys;
    std::sort(mine.begin(), mine.end());
    std::sort(theirs.begin(), theirs.end());
    return mine == theirs;
}

bool TrustRoot::read(const std::string& file, TrustRoot& root, std::vector<Signature>& signatures,
                     std::string& problem) {
    if (file.size() > kMaxFileBytes) {
        problem = "it is larger than " + std::to_string(kMaxFileBytes) + " bytes";
        return false;
    }
    Json::Value document;
    if (!JsonParser::parseObject(file, document)) {
        problem = "it is not a JSON object";
        return false;
    }
    if (!exactMembers(document, {"signed", "signatures"})) {
        problem = "it does not hold exactly \"signed\" and \"signatures\"";
        return false;
    }
    // Locals are filled first and copied out once all checks have passed, so a failed read leaves
    // the caller's root and signatures as they were.
    TrustRoot read;
    std::vector<Signature> readSignatureList;
    if (!readSigned(document["signed"], read, problem) ||
        !readSignatures(document["signatures"], readSignatureList, problem))
        return false;
    root = read;
    signatures = readSignatureList;
    return true;
}

std::string TrustRoot::write(const TrustRoot& root, const std::vector<Signature>& signatures) {
    std::string text = "{\"signed\": " + root.canonicalBytes() + ",\n \"signatures\": [";
    for (size_t i = 0; i < signatures.size(); ++i)
        text += std::string(i == 0 ? "\n  " : ",\n  ") + "{\"key\": \"" + signatures[i].key +
                "\", \"signature\": \"" + Base64::encode(signatures[i].signature) + "\"}";
    text += "]}\n";
    return text;
}

// Walks the keys rather than the signatures, so a signature by an unlisted key is not even
// verified. Keys are matched as base64 text, not as raw bytes.
size_t TrustRoot::signersAmong(const std::vector<Signature>& signatures, const std::vector<std::string>& keys,
                               bool& unavailable) const {
    unavailable = false;
    const std::string message = canonicalBytes();
    std::set<std::string> counted;
    for (const std::string& key : keys) {
        if (counted.count(key) != 0) continue;
        std::string raw;
        if (!Base64::decode(key, raw) || raw.size() != 32) continue;
        for (const Signature& signature : signatures) {
            if (signature.key != key) continue;
            host::Ed25519Verifier::Result result = host::Ed25519Verifier::verify(raw, message, signature.signature);
            // One Unavailable marks the whole result, even when other signatures are valid, so the
            // count is then only a lower bound. Neither this nor an invalid signature ends the
            // search: a later entry by the same key can still count.
            if (result == host::Ed25519Verifier::Result::Unavailable) unavailable = true;
            if (result == host::Ed25519Verifier::Result::Valid) {
                counted.insert(key);
                break;
            }
        }
    }
    return counted.size();
}
