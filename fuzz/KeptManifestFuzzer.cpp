// The kept copy of the last manifest used (keptmanifest.json), as a crash,
// a bad disk or a stranger may leave it. Input: the file's bytes.
// Checks: a copy that reads is for the URL asked for, and one of plain
// text (JSON keeps other bytes otherwise) keeps and reads back the same; a
// copy for another URL is none.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "config/KeptManifest.h"
#include "fuzz/FuzzRun.h"

namespace {

const char kUrl[] = "https://manifest.orvanta.example/ov/launcher.json";

bool plainText(const KeptManifest::Copy& copy) {
    for (const std::string* text : {&copy.url, &copy.signature, &copy.etag, &copy.lastModified})
        for (unsigned char c : *text)
            if (c < 0x20 || c > 0x7e) return false;
    return true;
}

bool same(const KeptManifest::Copy& a, const KeptManifest::Copy& b) {
    return a.url == b.url && a.manifest == b.manifest && a.signature == b.signature && a.etag == b.etag &&
           a.lastModified == b.lastModified;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    const KeptManifest kept(run.folder());
    run.write("keptmanifest.json", std::string(reinterpret_cast<const char*>(data), size));
    if (kept.path() != run.file("keptmanifest.json")) FuzzRun::fault("the copy is kept elsewhere: " + kept.path());
    const std::optional<KeptManifest::Copy> copy = kept.read(kUrl);
    if (!copy) return 0;
    if (copy->url != kUrl) FuzzRun::fault("a copy read for another URL: " + copy->url);
    if (kept.read(std::string(kUrl) + "?other")) FuzzRun::fault("a copy read for a URL it is not for");
    if (!kept.keep(*copy)) FuzzRun::fault("a copy that read cannot be kept");
    const std::optional<KeptManifest::Copy> again = kept.read(kUrl);
    if (!again || (plainText(*copy) && !same(*again, *copy))) FuzzRun::fault("a kept copy reads back otherwise");
    return 0;
}
