#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "delta/PatchApplier.h"
#include "download/PieceWorker.h"
#include "util/LzmaStreamDecoder.h"

// Decodes an LZMA-alone stream into a file while its bytes arrive, on a
// thread of its own (LzmaStreamDecoder behind a PieceWorker); or, given the
// installed jar a patch starts from, applies the arriving patch to it
// (PatchApplier), writing the new jar.
//
// Threads: called from one thread at a time; the decoding runs on the
// worker's thread. Failure: feed() answers false once the decoding has
// failed (later bytes are not decoded); finish() says whether the decoded
// file is whole. Nothing throws.
class StreamedDecode {
public:
    // expectedInputSize: the whole stream's size, when known beforehand.
    // patchSource: "" for an LZMA-alone stream, else the jar the patch applies to.
    StreamedDecode(const std::string& outputPath, unsigned long long reserve,
                   std::optional<unsigned long long> expectedInputSize, const std::string& patchSource = "");

    bool feed(const char* bytes, size_t length) { return mWorker.feed(bytes, length); }
    // The stream starts again from its first byte, with an empty output.
    void restart();
    // True when the stream ended properly and the decoded file is whole.
    bool finish();
    // Removes the decoded file.
    void discard();
    // Whether the decoder has stopped for want of disk space.
    bool outOfSpace();

private:
    // One of the two is made; the worker's while pieces wait, else this object's.
    std::unique_ptr<LzmaStreamDecoder> mDecoder;
    std::unique_ptr<PatchApplier> mPatch;
    PieceWorker mWorker;  // last: ends before the decoder
};
