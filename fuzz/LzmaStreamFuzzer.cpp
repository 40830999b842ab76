// The streamed LZMA-alone decoder over any download. Input: one byte that
// chooses the size of the pieces the stream is fed in (its low six bits)
// and whether the stream's size is known beforehand (64), then the stream.
// Checks: the stream fed in pieces and fed whole ends the same, with the
// same bytes on disk, and so does a restart; a finished stream's file holds
// what was written, the size its header declares when it declares one, and
// exactly what liblzma itself decodes up to its end of stream, which is the
// end of the input.
#include <lzma.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzRun.h"
#include "testing/TempDir.h"
#include "util/LzmaStreamDecoder.h"

namespace {

// Beyond this much decoded output liblzma's own decoding is not compared.
constexpr size_t kReferenceLimit = 64u << 20;

struct Outcome {
    bool finished = false;
    LzmaStreamDecoder::Status status = LzmaStreamDecoder::Status::Decoding;
    std::string output;
};

Outcome decode(LzmaStreamDecoder& decoder, const std::string& stream, size_t piece, bool sizeKnown, bool restart) {
    if (restart && !decoder.restart()) FuzzRun::fault("a decoder that cannot restart");
    if (sizeKnown) decoder.setExpectedInputSize(stream.size());
    for (size_t at = 0; at < stream.size(); at += piece)
        if (!decoder.feed(stream.data() + at, std::min(piece, stream.size() - at))) break;
    Outcome outcome;
    outcome.finished = decoder.finish();
    if (decoder.finish() != outcome.finished) FuzzRun::fault("finish() answered twice differently");
    outcome.status = decoder.status();
    outcome.output = testing_support::readFile(decoder.outputPath());
    if (outcome.finished) {
        if (outcome.status != LzmaStreamDecoder::Status::Finished) FuzzRun::fault("finished, but not Finished");
        if (outcome.output.size() != decoder.written()) FuzzRun::fault("the file does not hold what was written");
        if (decoder.sizeKnown() && decoder.written() != decoder.declaredSize())
            FuzzRun::fault("finished short of the declared size");
    }
    return outcome;
}

// What liblzma decodes up to its end of stream, which must be the end of
// the input; false when it reports none there, or gives more than the limit.
bool referenceDecode(const std::string& stream, std::string& output) {
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&strm, 128u << 20) != LZMA_OK) return false;
    strm.next_in = reinterpret_cast<const uint8_t*>(stream.data());
    strm.avail_in = stream.size();
    uint8_t buffer[64 * 1024];
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK && output.size() <= kReferenceLimit) {
        strm.next_out = buffer;
        strm.avail_out = sizeof buffer;
        result = lzma_code(&strm, LZMA_FINISH);
        output.append(reinterpret_cast<const char*>(buffer), sizeof buffer - strm.avail_out);
    }
    const bool wholeInput = strm.avail_in == 0;
    lzma_end(&strm);
    return result == LZMA_STREAM_END && wholeInput;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FuzzRun run;
    const unsigned pieceBits = data[0] & 63;
    const size_t piece = pieceBits < 32 ? pieceBits + 1 : (pieceBits - 31) * 97;
    const bool sizeKnown = (data[0] & 64) != 0;
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

    LzmaStreamDecoder inPieces(run.file("pieces.out"));
    const Outcome pieces = decode(inPieces, stream, piece, sizeKnown, false);
    LzmaStreamDecoder whole(run.file("whole.out"));
    const Outcome once = decode(whole, stream, stream.size() + 1, sizeKnown, false);
    if (pieces.finished != once.finished || pieces.status != once.status || pieces.output != once.output)
        FuzzRun::fault("fed in pieces of " + std::to_string(piece) + " and whole, the stream ends differently: " +
                       LzmaStreamDecoder::describe(pieces.status) + " / " + LzmaStreamDecoder::describe(once.status));
    const Outcome restarted = decode(inPieces, stream, piece, sizeKnown, true);
    if (restarted.finished != pieces.finished || restarted.output != pieces.output)
        FuzzRun::fault("a restart ends differently");
    inPieces.discard();
    whole.discard();

    if (once.finished) {
        std::string reference;
        const bool referenceEnded = referenceDecode(stream, reference);
        if (reference.size() <= kReferenceLimit && (!referenceEnded || reference != once.output))
            FuzzRun::fault(referenceEnded ? "decoded other bytes than liblzma"
                                          : "finished a stream that liblzma does not end with the input");
    }
    return 0;
}
