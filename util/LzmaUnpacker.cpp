#include "util/LzmaUnpacker.h"

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <vector>

#include "util/File.h"
#include "util/LogFile.h"

namespace {

// The outcome codes the log reports.
enum Outcome : int {
    Success = 0,
    DataError = 1,
    MemoryError = 2,
    UnsupportedProperties = 4,
    InputTooShort = 6,
    ReadError = 8,
    WriteError = 9,
    Failure = 11,
};

constexpr size_t kHeaderSize = 13;
constexpr size_t kBufferSize = 1 << 16;
constexpr uint64_t kUnknownSize = UINT64_MAX;
// What the decoder may take: a 64 MiB dictionary, the largest that the
// encoders' presets write, and the decoder's own state (under 100 KiB). A
// header claiming more is refused before anything is allocated.
constexpr uint64_t kMemoryLimit = (64u << 20) + (1u << 20);

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using CFile = std::unique_ptr<std::FILE, FileCloser>;

// Owns a decoder's lzma_stream.
class AloneDecoder {
public:
    AloneDecoder() = default;
    ~AloneDecoder() { lzma_end(&mStream); }
    AloneDecoder(const AloneDecoder&) = delete;
    AloneDecoder& operator=(const AloneDecoder&) = delete;

    // The dictionary size is the header's, within kMemoryLimit: a larger
    // one makes the first lzma_code() answer LZMA_MEMLIMIT_ERROR.
    lzma_ret init() { return lzma_alone_decoder(&mStream, kMemoryLimit); }
    lzma_stream& stream() { return mStream; }

private:
    lzma_stream mStream = LZMA_STREAM_INIT;
};

// liblzma's answer as an outcome code.
int outcomeOf(lzma_ret ret) {
    switch (ret) {
    case LZMA_OK:
    case LZMA_STREAM_END:
        return Success;
    case LZMA_DATA_ERROR:
    case LZMA_BUF_ERROR:  // no progress possible: the stream ends too early
        return DataError;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
        return MemoryError;
    case LZMA_FORMAT_ERROR:  // the header's properties are out of range
    case LZMA_OPTIONS_ERROR:
        return UnsupportedProperties;
    default:
        return Failure;
    }
}

void logOutcome(LogFile& log, int outcome) {
    switch (outcome) {
    case Success:
        log << "Unpack successful" << std::endl;
        break;
    case DataError:
        log << "Data error" << std::endl;
        break;
    case MemoryError:
        log << "Can not allocate memory" << std::endl;
        break;
    case ReadError:
        log << "Can not read input file" << std::endl;
        break;
    case WriteError:
        log << "Can not write output file" << std::endl;
        break;
    default:
        log << outcome << std::endl;
        break;
    }
}

// The decode loop. The input buffer starts with the header, which the
// decoder parses itself; unpackSize is the size that header gives.
int decodeStream(AloneDecoder& decoder, const uint8_t* header, uint64_t unpackSize,
                 std::FILE* in, std::FILE* out) {
    std::vector<uint8_t> inBuffer(kBufferSize);
    std::vector<uint8_t> outBuffer(kBufferSize);
    const bool sizeKnown = unpackSize != kUnknownSize;
    uint64_t remaining = unpackSize;

    std::copy(header, header + kHeaderSize, inBuffer.begin());
    size_t inPos = 0;
    size_t inFill = kHeaderSize;
    bool inputEnded = false;
    lzma_stream& stream = decoder.stream();

    for (;;) {
        if (inPos == inFill && !inputEnded) {
            inFill = std::fread(inBuffer.data(), 1, kBufferSize, in);
            if (std::ferror(in)) return ReadError;
            inputEnded = inFill == 0;
            inPos = 0;
        }

        size_t room = kBufferSize;
        if (sizeKnown && room > remaining) room = static_cast<size_t>(remaining);

        stream.next_in = inBuffer.data() + inPos;
        stream.avail_in = inFill - inPos;
        stream.next_out = outBuffer.data();
        stream.avail_out = room;
        lzma_ret ret = lzma_code(&stream, inputEnded ? LZMA_FINISH : LZMA_RUN);
        const size_t consumed = (inFill - inPos) - stream.avail_in;
        const size_t produced = room - stream.avail_out;
        inPos += consumed;
        if (sizeKnown) remaining -= produced;

        if (produced > 0 && std::fwrite(outBuffer.data(), 1, produced, out) != produced)
            return WriteError;

        if (ret != LZMA_OK && ret != LZMA_STREAM_END) return outcomeOf(ret);
        // The end marker, or the size the header gave.
        if (ret == LZMA_STREAM_END || (sizeKnown && remaining == 0)) return Success;
        if (consumed == 0 && produced == 0) return DataError;
    }
}

// Reads the header and runs the decode loop.
int decode(std::FILE* in, std::FILE* out) {
    uint8_t header[kHeaderSize];
    if (std::fread(header, 1, kHeaderSize, in) != kHeaderSize)
        return std::ferror(in) ? ReadError : InputTooShort;

    uint64_t unpackSize = 0;
    for (int i = 0; i < 8; ++i) unpackSize += static_cast<uint64_t>(header[5 + i]) << (8 * i);

    AloneDecoder decoder;
    lzma_ret ret = decoder.init();
    if (ret != LZMA_OK) return outcomeOf(ret);
    return decodeStream(decoder, header, unpackSize, in, out);
}

}  // namespace

bool LzmaUnpacker::unpackFile(const File& source, const File& destination, LogFile& log) {
    log << "Unpack " << source.getPath() << std::endl;

    CFile in(std::fopen(source.getNativePath().c_str(), "rb"));
    if (!in) {
        log << "Unable to open: " << source.getPath() << std::endl;
        return false;
    }
    CFile out(std::fopen(destination.getNativePath().c_str(), "wb"));
    if (!out) {
        log << "Unable to open: " << destination.getPath() << std::endl;
        return false;
    }

    int outcome = decode(in.get(), out.get());
    // Buffered bytes reach the disk only here; a failed close is a failed write.
    if (std::fclose(out.release()) != 0 && outcome == Success) outcome = WriteError;
    in.reset();

    logOutcome(log, outcome);
    return outcome == Success;
}
