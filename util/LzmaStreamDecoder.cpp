#include "util/LzmaStreamDecoder.h"

#include <lzma.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kHeaderSize = 13;
constexpr size_t kBufferSize = 1 << 16;
// Input bytes held back until more arrive (see feed()).
constexpr size_t kHeldBytes = 64;
constexpr uint64_t kUnknownSize = UINT64_MAX;
// What the decoder may take: a 64 MiB dictionary, the largest that the
// encoders' presets write, and the decoder's own state (under 100 KiB). A
// header claiming more is refused before anything is allocated.
constexpr uint64_t kMemoryLimit = (64u << 20) + (1u << 20);
// The most plain bytes one compressed byte can stand for: the format's
// cheapest symbol, a repeated match of 273 bytes at the coder's most certain
// probabilities, costs about 0.3 bits (xz's best on zeros: about 7070 to 1).
constexpr uint64_t kMostPlainPerCompressedByte = 8192;

// Declared sizes from 256 GiB on are no LZMA-alone file's (liblzma's own
// rule when it tells the format apart).
constexpr uint64_t kLargestDeclaredSize = (1ull << 38) - 1;

using Status = LzmaStreamDecoder::Status;

// What the encoders of the format write, and what liblzma takes when it
// tells the format apart: 2^n or 2^n + 2^(n-1) bytes, or all bits set.
bool saneDictionary(uint32_t size) {
    if (size == UINT32_MAX) return true;
    for (unsigned n = 0; n < 32; ++n) {
        const uint64_t power = 1ull << n;
        if (size == power || (n > 0 && size == power + power / 2)) return true;
    }
    return false;
}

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
    mHeld.clear();
    mDeclaredSize = 0;
    mWritten = 0;
    mDigest.reset();
    mSha1.clear();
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

void LzmaStreamDecoder::setExpectedInputSize(std::optional<uint64_t> size) { mExpectedInputSize = size; }

bool LzmaStreamDecoder::feed(const void* data, size_t size) {
    // Bytes after the end of the stream make the file a damaged one.
    if (mStatus == Status::Finished) return size == 0 || fail(Status::DataError);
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
    // liblzma (5.4) answers a data error when its input pauses within the
    // end marker of a stream of known size: the last bytes wait for the
    // next ones, or for finish(), so that it sees them together.
    mHeld.insert(mHeld.end(), bytes, bytes + size);
    if (mHeld.size() <= kHeldBytes) return true;
    const size_t release = mHeld.size() - kHeldBytes;
    const bool decoded = decode(mHeld.data(), release, false);
    mHeld.erase(mHeld.begin(), mHeld.begin() + static_cast<std::ptrdiff_t>(release));
    return decoded;
}

bool LzmaStreamDecoder::startDecoding() {
    mDeclaredSize = 0;
    for (size_t i = 0; i < 8; ++i) mDeclaredSize |= static_cast<uint64_t>(mHeader[5 + i]) << (8 * i);
    uint32_t dictionary = 0;
    for (size_t i = 0; i < 4; ++i) dictionary |= static_cast<uint32_t>(mHeader[1 + i]) << (8 * i);
    if (!saneDictionary(dictionary) || (sizeKnown() && mDeclaredSize > kLargestDeclaredSize))
        return fail(Status::UnsupportedProperties);
    mStream = std::make_unique<Stream>();
    lzma_ret ret = mStream->init();
    if (ret != LZMA_OK) return fail(statusOf(ret));
    // The header is judged whole first (a sane dictionary and size above,
    // then liblzma: properties below 225, the dictionary within the
    // limit): only a header it takes is asked for room.
    if (!decode(mHeader, kHeaderSize, false)) return false;
    const uint64_t leastInput = (mDeclaredSize + kMostPlainPerCompressedByte - 1) / kMostPlainPerCompressedByte;
    if (sizeKnown() && mExpectedInputSize && leastInput > *mExpectedInputSize) return fail(Status::DataError);
    if (sizeKnown() && !mBudget.fits(mDeclaredSize)) return fail(Status::NoSpace);
    return true;
}

bool LzmaStreamDecoder::decode(const uint8_t* data, size_t size, bool finishing) {
    lzma_stream& stream = mStream->get();
    stream.next_in = data;
    stream.avail_in = size;
    for (;;) {
        // The decoder itself stops at a declared size; what ends the stream
        // is its answer, never a count of ours.
        const size_t room = kBufferSize;
        stream.next_out = mBuffer.data();
        stream.avail_out = room;
        const size_t before = stream.avail_in;
        lzma_ret ret = lzma_code(&stream, finishing ? LZMA_FINISH : LZMA_RUN);
        const size_t produced = room - stream.avail_out;
        const bool progressed = produced > 0 || stream.avail_in != before;

        if (produced > 0) {
            if (!mOutput.write(reinterpret_cast<const char*>(mBuffer.data()), produced))
                return fail(Status::WriteError);
            mDigest.update(reinterpret_cast<const char*>(mBuffer.data()), produced);
            mWritten += produced;
            if (!mBudget.spend(produced)) return fail(Status::NoSpace);
        }
        // The end marker, or the size the header gave with the coder's
        // state at its end; input left after it is not the stream's.
        if (ret == LZMA_STREAM_END) {
            if (stream.avail_in > 0) return fail(Status::DataError);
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
        else if (decode(mHeld.data(), mHeld.size(), true) && mStatus == Status::Decoding)
            fail(Status::DataError);
        mHeld.clear();
    }
    // Held bytes after the end of the stream.
    if (mStatus == Status::Finished && !mHeld.empty()) fail(Status::DataError);
    mHeld.clear();
    if (mStatus != Status::Finished) {
        closeOutput();
        return false;
    }
    // Buffered bytes reach the disk only here; a failed close is a failed write.
    if (!closeOutput()) return fail(Status::WriteError);
    if (mSha1.empty()) mSha1 = mDigest.final();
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
