#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The manifest's signature file: one signature per line, each base64 of the
// 64 bytes of an Ed25519 signature over the manifest's exact bytes,
// optionally preceded by the base64 public key that made it and one space:
//   <base64 key> <base64 signature>
//   <base64 signature>
// Lines end in LF (CR LF is allowed); the last line's ending is optional.
// A line without its key is tried with every release key. The file that one
// key signs alone is today's one line, base64 of the 64 bytes. Stateless;
// reading reports by its result; never throws.
class SignatureSet {
public:
    struct Entry {
        std::string key;        // base64 of the public key; empty when not named
        std::string signature;  // the 64 raw bytes
    };
    static constexpr size_t kMaxEntries = 32;
    static constexpr size_t kMaxFileBytes = 16 * 1024;

    // False (entries empty) for anything but one to kMaxEntries lines of
    // that form in at most kMaxFileBytes: a blank line, a key that is not
    // base64 of 32 bytes, a signature that is not base64 of 64 bytes.
    static bool read(const std::string& text, std::vector<Entry>& entries);
    // The file for these entries, one line each.
    static std::string write(const std::vector<Entry>& entries);

    struct Count {
        size_t signers = 0;            // distinct keys of the list with a valid signature
        std::vector<size_t> indexes;   // their positions in the key list, ascending
        bool unavailable = false;      // signatures cannot be checked here
        bool weakKey = false;          // a key of the list is weak (it never counts)
        size_t weakIndex = 0;
    };
    // Which distinct keys of `keys` signed exactly `message` among the
    // entries: a key that signed twice counts once; an entry naming a key
    // outside the list never counts.
    static Count signers(const std::string& message, const std::vector<Entry>& entries,
                         const std::vector<std::string>& keys);
};
