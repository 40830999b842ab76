// A downloaded patch applied to the installed launcher.jar as its bytes
// arrive. Input: one byte choosing the size of the pieces the patch is fed
// in, four bytes (little-endian) giving the length of the installed jar,
// the installed jar, then the patch.
// Checks: the patch fed in pieces and fed whole finishes or fails alike,
// with the same bytes, and so does a restart (the kind of a failure may
// differ: in pieces the rebuilt jar can overrun before the frame's checksum
// is read); a finished patch's file holds what was
// written, with the SHA-1 the applier gives; the installed jar is never
// changed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "delta/PatchApplier.h"
#include "fuzz/FuzzRun.h"
#include "testing/TempDir.h"
#include "util/SHA1.h"

namespace {

struct Outcome {
    bool finished = false;
    PatchApplier::Status status = PatchApplier::Status::Applying;
    std::string output;
};

Outcome apply(PatchApplier& applier, const std::string& patch, size_t piece, bool restart) {
    if (restart && !applier.restart()) FuzzRun::fault("an applier that cannot restart");
    for (size_t at = 0; at < patch.size(); at += piece)
        if (!applier.feed(patch.data() + at, std::min(piece, patch.size() - at))) break;
    Outcome outcome;
    outcome.finished = applier.finish();
    if (applier.finish() != outcome.finished) FuzzRun::fault("finish() answered twice differently");
    outcome.status = applier.status();
    outcome.output = testing_support::readFile(applier.outputPath());
    if (outcome.finished) {
        if (outcome.status != PatchApplier::Status::Finished) FuzzRun::fault("finished, but not Finished");
        if (outcome.output.size() != applier.written()) FuzzRun::fault("the file does not hold what was written");
        SHA1 checksum;
        checksum.update(outcome.output);
        if (checksum.final() != applier.sha1()) FuzzRun::fault("the new jar's SHA-1 is not its bytes'");
    } else if (applier.reason().empty()) {
        FuzzRun::fault("a failed patch without a reason");
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    FuzzRun run;
    const size_t piece = data[0] < 128 ? data[0] % 32 + 1 : (data[0] - 127) * 97;
    const size_t jarLength = std::min<size_t>(data[1] | (data[2] << 8) | (data[3] << 16) | (size_t{data[4]} << 24), size - 5);
    const std::string jar(reinterpret_cast<const char*>(data + 5), jarLength);
    const std::string patch(reinterpret_cast<const char*>(data + 5 + jarLength), size - 5 - jarLength);
    const std::string installed = run.write("launcher.jar", jar);

    PatchApplier inPieces(installed, run.file("pieces.jar"));
    const Outcome pieces = apply(inPieces, patch, piece, false);
    PatchApplier whole(installed, run.file("whole.jar"));
    const Outcome once = apply(whole, patch, patch.size() + 1, false);
    if (pieces.finished != once.finished || (once.finished && pieces.output != once.output))
        FuzzRun::fault("fed in pieces of " + std::to_string(piece) + " and whole, the patch ends differently: " +
                       inPieces.reason() + " / " + whole.reason());
    const Outcome restarted = apply(inPieces, patch, piece, true);
    if (restarted.finished != pieces.finished || restarted.output != pieces.output)
        FuzzRun::fault("a restart ends differently");
    inPieces.discard();
    whole.discard();
    if (testing_support::readFile(installed) != jar) FuzzRun::fault("the installed jar changed");
    return 0;
}
