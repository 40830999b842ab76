#include "download/StreamedDecode.h"

StreamedDecode::StreamedDecode(const std::string& outputPath, unsigned long long reserve,
                               std::optional<unsigned long long> expectedInputSize)
    : mDecoder(outputPath, reserve),
      mWorker([this](const char* bytes, size_t length) { return mDecoder.feed(bytes, length); }) {
    mDecoder.setExpectedInputSize(expectedInputSize);
}

void StreamedDecode::restart() {
    mWorker.drain();
    mDecoder.restart();
    mWorker.reset();
}

bool StreamedDecode::finish() { return mWorker.drain() && mDecoder.finish(); }

void StreamedDecode::discard() {
    mWorker.drain();
    mDecoder.discard();
}

bool StreamedDecode::outOfSpace() {
    mWorker.drain();
    return mDecoder.status() == LzmaStreamDecoder::Status::NoSpace;
}
