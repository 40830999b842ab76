#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "download/DecodedFile.h"
#include "download/PieceWorker.h"
#include "util/StreamDecoder.h"

// Decodes a download into a file while its bytes arrive, on a thread of its
// own: the decoder it is given (an LZMA-alone stream, or a patch applied to
// the installed jar) behind a PieceWorker.
//
// Threads: called from one thread at a time; the decoding runs on the
// worker's thread. Failure: feed() answers false once the decoding has
// failed (later bytes are not decoded); finish() says whether the decoded
// file is whole. Nothing throws.
class StreamedDecode {
public:
    explicit StreamedDecode(std::unique_ptr<StreamDecoder> decoder);

    // An LZMA-alone stream decoded into outputPath; expectedInputSize: the
    // whole stream's size, when known beforehand.
    static std::unique_ptr<StreamedDecode> lzma(const std::string& outputPath, unsigned long long reserve,
                                                std::optional<unsigned long long> expectedInputSize);
    // A patch applied to the installed jar at patchSource, the new jar
    // written to outputPath.
    static std::unique_ptr<StreamedDecode> patch(const std::string& outputPath, unsigned long long reserve,
                                                 const std::string& patchSource);

    bool feed(const char* bytes, size_t length) { return mWorker.feed(bytes, length); }
    // The stream starts again from its first byte, with an empty output.
    void restart();
    // The decoded file, whole or not, with its hashes when whole.
    DecodedFile finish();
    // Removes the decoded file.
    void discard();
    // Whether the decoder has stopped for want of disk space.
    bool outOfSpace();

private:
    std::unique_ptr<StreamDecoder> mDecoder;  // the worker's while pieces wait, else this object's
    PieceWorker mWorker;                      // last: ends before the decoder
};
