// A root file as a server, a cache or a damaged disk may give it. Input: a
// flags byte (1: re-sign what reads with the fuzz key, so that the accept
// path is reached), then the file. The trusted root is version 1 of the
// fuzz key.
// Checks: a root that reads writes back to a file that reads as the same
// root with the same signatures; one that follows is version 2 and signed
// by a threshold of its own root keys; kept as root.2.json, the walk's
// kept chain takes it exactly when it follows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/RootWalk.h"
#include "config/TrustRoot.h"
#include "fuzz/FuzzRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    const TrustRoot trusted = TrustRoot::builtIn({FuzzRun::signingKey().publicKeyBase64()});

    TrustRoot root;
    std::vector<TrustRoot::Signature> signatures;
    std::string problem;
    const bool read = TrustRoot::read(file, root, signatures, problem);
    if (!read && problem.empty()) FuzzRun::fault("a refused root without its problem");
    if (read) {
        if ((flags & 1) != 0) {
            signatures.push_back({FuzzRun::signingKey().publicKeyBase64(),
                                  FuzzRun::signingKey().sign(root.canonicalBytes())});
            if (signatures.size() > TrustRoot::kMaxSignatures) signatures.erase(signatures.begin());
            file = TrustRoot::write(root, signatures);
        }
        TrustRoot again;
        std::vector<TrustRoot::Signature> againSignatures;
        if (!TrustRoot::read(TrustRoot::write(root, signatures), again, againSignatures, problem))
            FuzzRun::fault("a root that read does not read back: " + problem);
        if (again.canonicalBytes() != root.canonicalBytes() || againSignatures.size() != signatures.size())
            FuzzRun::fault("a root read back differs");
    }

    TrustRoot next;
    std::vector<std::string> reasons;
    const bool follows = RootWalk::follows(trusted, file, next, reasons);
    if (follows != reasons.empty()) FuzzRun::fault("a verdict and its reasons disagree");
    if (follows) {
        bool unavailable = false;
        if (next.version != 2) FuzzRun::fault("a root of another version follows root 1");
        if (next.signersAmong(signatures, next.rootKeys, unavailable) < next.rootThreshold)
            FuzzRun::fault("a root follows without a threshold of its own keys");
    }
    RootWalk walk(trusted, run.folder(), [] { return 0LL; });
    run.write("root.2.json", file);
    std::vector<std::string> lines;
    const TrustRoot kept = walk.kept(lines);
    if ((kept.version == 2) != follows) FuzzRun::fault("the kept chain and the check disagree");
    return 0;
}
