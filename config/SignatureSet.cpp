/*
 * Reads, writes and counts signatures held as text, one Base64 signature per line with an optional
 * key and a space before it. read() takes the whole text or nothing, and signers() counts distinct
 * keys rather than signatures, so repeats do not help to reach a threshold.
 */
#include "config/SignatureSet.h"

#include <set>

#include "host/Ed25519Verifier.h"
#include "util/Base64.h"

bool SignatureSet::read(const std::string& text, std::vector<Entry>& entries) {
    entries.clear();
    if (text.empty() || text.size() > kMaxFileBytes) return false;
    // Filled aside and copied at the end, so a bad line leaves the caller's list empty, not half
    // read.
    std::vector<Entry> read;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A last line without a line feed is read too, and a closing line feed adds no entry. A
        // blank line in between fails the signature size check.
        start = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (read.size() == kMaxEntries) return false;
        Entry entry;
        std::string signature64 = line;
        const size_t space = line.find(' ');
        if (space != std::string::npos) {
            entry.key = line.substr(0, space);
            signature64 = line.substr(space + 1);
            std::string raw;
            if (!Base64::decode(entry.key, raw) || raw.size() != 32) return false;
        }
        if (!Base64::decode(signature64, entry.signature) || entry.signature.size() != 64) return false;
        read.push_back(entry);
    }
    if (read.empty()) return false;
    entries = read;
    return true;
}

std::string SignatureSet::write(const std::vector<Entry>& entries) {
    std::string text;
    for (const Entry& entry : entries)
        text += (entry.key.empty() ? "" : entry.key + " ") + Base64::encode(entry.signature) + "\n";
    return text;
}

SignatureSet::Count SignatureSet::signers(const std::string& message, const std::vector<Entry>& entries,
                                          const std::vector<std::string>& keys) {
    Count count;
    std::set<std::string> counted;
    bool weakSeen = false;
    for (size_t i = 0; i < keys.size(); ++i) {
        // A key text listed twice counts once, under its first index.
        if (counted.count(keys[i]) != 0) continue;
        std::string raw;
        if (!Base64::decode(keys[i], raw) || raw.size() != 32) continue;
        for (const Entry& entry : entries) {
            // An entry that names a key is tried with that key alone; one without a name is tried
            // with each.
            if (!entry.key.empty() && entry.key != keys[i]) continue;
            switch (host::Ed25519Verifier::verify(raw, message, entry.signature)) {
                case host::Ed25519Verifier::Result::Valid:
                    counted.insert(keys[i]);
                    count.indexes.push_back(i);
                    break;
                case host::Ed25519Verifier::Result::Unavailable:
                    count.unavailable = true;
                    break;
                case host::Ed25519Verifier::Result::WeakKey:
                    // Keeps the first weak key's index; it has meaning only when weakKey is true.
                    if (!weakSeen) count.weakIndex = i;
                    weakSeen = true;
                    break;
                case host::Ed25519Verifier::Result::Invalid:
                case host::Ed25519Verifier::Result::BadInput:
                    break;
            }
            // The breaks above leave just the switch; this one ends the entries for a key already
            // counted. With keys A and B and two valid signatures by A, signers is 1 and indexes
            // holds 0.
            if (counted.count(keys[i]) != 0 || count.unavailable) break;
        }
        if (count.unavailable) break;
    }
    count.weakKey = weakSeen;
    count.signers = counted.size();
    return count;
}
