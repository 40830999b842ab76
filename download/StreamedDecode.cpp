/*
 * Puts a StreamDecoder behind a PieceWorker: the factories choose the decoder, and every later
 * call here drains the worker first, so the caller's thread touches the decoder only while the
 * worker is idle.
 */
#include "download/StreamedDecode.h"

#include <utility>

#include "delta/PatchApplier.h"
#include "util/LzmaStreamDecoder.h"

// The lambda reaches mDecoder through this on the worker's thread, so the object must stay at its
// address.
StreamedDecode::StreamedDecode(std::unique_ptr<StreamDecoder> decoder)
    : mDecoder(std::move(decoder)),
      mWorker([this](const char* bytes, size_t length) { return mDecoder->feed(bytes, length); }) {}

std::unique_ptr<StreamedDecode> StreamedDecode::lzma(const std::string& outputPath, unsigned long long reserve,
                                                     std::optional<unsigned long long> expectedInputSize) {
    auto decoder = std::make_unique<LzmaStreamDecoder>(outputPath, reserve);
    decoder->setExpectedInputSize(expectedInputSize);
    return std::make_unique<StreamedDecode>(std::move(decoder));
}

std::unique_ptr<StreamedDecode> StreamedDecode::patch(const std::string& outputPath, unsigned long long reserve,
                                                      const std::string& patchSource) {
    return std::make_unique<StreamedDecode>(std::make_unique<PatchApplier>(patchSource, outputPath, reserve));
}

void StreamedDecode::restart() {
    // The answer is ignored, since a failed decoding may be restarted too.
    mWorker.drain();
    mDecoder->restart();
    mWorker.reset();
}

DecodedFile StreamedDecode::finish() {
    DecodedFile decoded;
    // When a piece has failed, drain() answers false and the decoder's finish() is not called.
    decoded.whole = mWorker.drain() && mDecoder->finish();
    if (decoded.whole) {
        decoded.sha1 = mDecoder->sha1();
        decoded.sha256 = mDecoder->sha256();
    }
    return decoded;
}

void StreamedDecode::discard() {
    mWorker.drain();
    mDecoder->discard();
}

bool StreamedDecode::outOfSpace() {
    mWorker.drain();
    return mDecoder->outOfSpace();
}
