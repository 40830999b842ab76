// The manifest's signature file as a server or a cache may give it. Input:
// a flags byte (1: add a line by the fuzz key over the manifest), then the
// file; the manifest is fixed.
// Checks: a file that reads holds 1 to 32 entries and writes back to a
// file that reads the same; no more distinct keys count than the key list
// holds; the added line counts its key once, whatever else the file holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/SignatureSet.h"
#include "fuzz/FuzzRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string manifest = "{\"release\": {\"version\": 1, \"expires\": \"2099-01-01T00:00:00Z\"}}\n";
    const std::string key = FuzzRun::signingKey().publicKeyBase64();
    const std::vector<std::string> keys{key, key, "AAAA"};

    std::vector<SignatureSet::Entry> entries;
    if (SignatureSet::read(text, entries)) {
        if (entries.empty() || entries.size() > SignatureSet::kMaxEntries) FuzzRun::fault("a count out of bounds");
        std::vector<SignatureSet::Entry> again;
        if (!SignatureSet::read(SignatureSet::write(entries), again) || again.size() != entries.size())
            FuzzRun::fault("a signature file that read does not read back");
        for (size_t i = 0; i < entries.size(); ++i)
            if (again[i].key != entries[i].key || again[i].signature != entries[i].signature)
                FuzzRun::fault("an entry read back differs");
        if (SignatureSet::signers(manifest, entries, keys).signers > 1)
            FuzzRun::fault("one key counted twice");
    }
    if ((flags & 1) != 0 && entries.size() < SignatureSet::kMaxEntries) {
        entries.push_back({(flags & 2) != 0 ? key : "", FuzzRun::signingKey().sign(manifest)});
        std::vector<SignatureSet::Entry> read;
        if (!SignatureSet::read(SignatureSet::write(entries), read)) FuzzRun::fault("a written file does not read");
        if (SignatureSet::signers(manifest, read, keys).signers != 1)
            FuzzRun::fault("the fuzz key's line does not count once");
    }
    return 0;
}
