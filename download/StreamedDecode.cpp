/*
 * Feeds a stream's bytes through a PieceWorker to either an LZMA decoder or a patch applier,
 * chosen once in the constructor. The methods here drain the worker before they touch that object,
 * since its thread may still be using it.
 */
#include "download/StreamedDecode.h"

StreamedDecode::StreamedDecode(const std::string& outputPath, unsigned long long reserve,
                               std::optional<unsigned long long> expectedInputSize, const std::string& patchSource)
    : mDecoder(patchSource.empty() ? std::make_unique<LzmaStreamDecoder>(outputPath, reserve) : nullptr),
      mPatch(patchSource.empty() ? nullptr : std::make_unique<PatchApplier>(patchSource, outputPath, reserve)),
      mWorker([this](const char* bytes, size_t length) {
          return mDecoder ? mDecoder->feed(bytes, length) : mPatch->feed(bytes, length);
      }) {
    if (mDecoder) mDecoder->setExpectedInputSize(expectedInputSize);
}

void StreamedDecode::restart() {
    mWorker.drain();
    if (mDecoder)
        mDecoder->restart();
    else
        mPatch->restart();
    // Comes last, so that a failure recorded before or during the drain does not block the new
    // stream.
    mWorker.reset();
}

// A failed worker ends this early: the decoder's own finish() is not asked then.
bool StreamedDecode::finish() { return mWorker.drain() && (mDecoder ? mDecoder->finish() : mPatch->finish()); }

void StreamedDecode::discard() {
    mWorker.drain();
    if (mDecoder)
        mDecoder->discard();
    else
        mPatch->discard();
}

bool StreamedDecode::outOfSpace() {
    mWorker.drain();
    return mDecoder ? mDecoder->status() == LzmaStreamDecoder::Status::NoSpace
                    : mPatch->status() == PatchApplier::Status::NoSpace;
}
