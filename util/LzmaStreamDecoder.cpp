#include "util/LzmaStreamDecoder.h"

#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kHeaderSize = 13;
constexpr size_t kBufferSize = 1 << 16;
constexpr uint64_t kUnknownSize = UINT64_MAX;
// What the decoder may take: a 64 MiB dictionary, the largest that the
// encoders' presets write, and the decoder's own state (under 100 KiB). A
// header claiming more is refused before anything is allocated.
constexpr uint64_t kMemoryLimit = (64u << 20) + (1u << 20);

using Status = LzmaStreamDecoder::Status;

// liblzma's answer as a status.
Status statusOf(lzma_ret ret) {
    switch (ret) {
    case LZMA_OK:
        return Status::Decoding;
    case LZMA_STREAM_END:
        return Status::Finished;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
        return Status::MemoryError;
    case LZMA_FORMAT_ERROR:  // the header's properties are out of range
    case LZMA_OPTIONS_ERROR:
        return Status::UnsupportedProperties;
    case LZMA_DATA_ERROR:
    case LZMA_BUF_ERROR:  // no progress possible: the stream ends too early
    default:
        return Status::DataError;
    }
}

}  // namespace

// Owns liblzma's decoder state.
class LzmaStreamDecoder::Stream {
public:
    Stream() = default;
    ~Stream() { lzma_end(&mStream); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // The dictionary size is the header's, within kMemoryLimit: a larger one
    // makes the first lzma_code() answer LZMA_MEMLIMIT_ERROR.
    lzma_ret init() { return lzma_alone_decoder(&mStream, kMemoryLimit); }
    lzma_stream& get() { return mStream; }

private:
    lzma_stream mStream = LZMA_STREAM_INIT;
};

LzmaStreamDecoder::LzmaStreamDecoder(std::string outputPath, uint64_t reserve)
    : mOutputPath(std::move(outputPath)), mBudget(mOutputPath, reserve), mBuffer(kBufferSize) {
    restart();
}

LzmaStreamDecoder::~LzmaStreamDecoder() = default;

bool LzmaStreamDecoder::restart() {
    mStream.reset();
    mOutput.close();
    mHeaderFill = 0;
    mDeclaredSize = 0;
    mWritten = 0;
    mClosed = false;
    mBudget.reset();
    mStatus = mOutput.overwrite(mOutputPath) ? Status::Decoding : Status::OpenError;
    return mStatus == Status::Decoding;
}

void LzmaStreamDecoder::discard() {
    mStream.reset();
    const bool hadFile = mOutput.isOpen() || mClosed;
    mOutput.close();
    mClosed = false;
    if (hadFile) std::remove(mOutputPath.c_str());
    if (mStatus == Status::Decoding || mStatus == Status::Finished) mStatus = Status::DataError;
}

bool LzmaStreamDecoder::sizeKnown() const {
    return mHeaderFill == kHeaderSize && mDeclaredSize != kUnknownSize;
}

bool LzmaStreamDecoder::feed(const void* data, size_t size) {
    if (mStatus == Status::Finished) return true;  // bytes after the end are not the stream's
    if (mStatus != Status::Decoding) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (mHeaderFill < kHeaderSize) {
        const size_t take = std::min(size, kHeaderSize - mHeaderFill);
        std::memcpy(mHeader + mHeaderFill, bytes, take);
        mHeaderFill += take;
        bytes += take;
        size -= take;
        if (mHeaderFill < kHeaderSize) return true;
        if (!startDecoding()) return false;
    }
    if (mStatus != Status::Decoding) return mStatus == Status::Finished;
    return decode(bytes, size, false);
}

bool LzmaStreamDecoder::startDecoding() {
    mDeclaredSize = 0;
    for (size_t i = 0; i < 8; ++i) mDeclaredSize |= static_cast<uint64_t>(mHeader[5 + i]) << (8 * i);
    if (sizeKnown() && !mBudget.fits(mDeclaredSize)) return fail(Status::NoSpace);
    mStream = std::make_unique<Stream>();
    lzma_ret ret = mStream->init();
    if (ret != LZMA_OK) return fail(statusOf(ret));
    // The decoder parses the header itself.
    return decode(mHeader, kHeaderSize, false);
}

bool LzmaStreamDecoder::decode(const uint8_t* data, size_t size, bool finishing) {
    lzma_stream& stream = mStream->get();
    stream.next_in = data;
    stream.avail_in = size;
    const bool known = sizeKnown();
    for (;;) {
        size_t room = kBufferSize;
        if (known) room = static_cast<size_t>(std::min<uint64_t>(room, mDeclaredSize - mWritten));
        stream.next_out = mBuffer.data();
        stream.avail_out = room;
        const size_t before = stream.avail_in;
        lzma_ret ret = lzma_code(&stream, finishing ? LZMA_FINISH : LZMA_RUN);
        const size_t produced = room - stream.avail_out;
        const bool progressed = produced > 0 || stream.avail_in != before;

        if (produced > 0) {
            if (!mOutput.write(reinterpret_cast<const char*>(mBuffer.data()), produced))
                return fail(Status::WriteError);
            mWritten += produced;
            if (!mBudget.spend(produced)) return fail(Status::NoSpace);
        }
        // The end marker, or the size the header gave.
        if (ret == LZMA_STREAM_END || (known && mWritten == mDeclaredSize)) {
            mStatus = Status::Finished;
            return true;
        }
        if (ret != LZMA_OK) return fail(statusOf(ret));
        if (!progressed) return finishing ? fail(Status::DataError) : true;
        // Everything taken in and the decoder had room to spare: it waits for input.
        if (stream.avail_in == 0 && stream.avail_out > 0 && !finishing) return true;
    }
}

bool LzmaStreamDecoder::finish() {
    if (mStatus == Status::Decoding) {
        if (mHeaderFill < kHeaderSize)
            fail(Status::InputTooShort);
        else if (decode(nullptr, 0, true) && mStatus == Status::Decoding)
            fail(Status::DataError);
    }
    if (mStatus != Status::Finished) {
        closeOutput();
        return false;
    }
    // Buffered bytes reach the disk only here; a failed close is a failed write.
    if (!closeOutput()) return fail(Status::WriteError);
    return true;
}

bool LzmaStreamDecoder::fail(Status status) {
    mStatus = status;
    mStream.reset();
    return false;
}

bool LzmaStreamDecoder::closeOutput() {
    if (!mOutput.isOpen()) return true;
    mClosed = true;
    return mOutput.close();
}

std::string LzmaStreamDecoder::describe(Status status) {
    switch (status) {
    case Status::Finished:
        return "Unpack successful";
    case Status::DataError:
    case Status::Decoding:  // the input ended before the stream did
        return "Data error";
    case Status::MemoryError:
        return "Can not allocate memory";
    case Status::UnsupportedProperties:
        return "4";
    case Status::InputTooShort:
        return "6";
    case Status::OpenError:
        return "Can not open output file";
    case Status::WriteError:
        return "Can not write output file";
    case Status::NoSpace:
        return "Not enough free disk space for the unpacked file";
    }
    return "11";
}
