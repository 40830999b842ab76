/*
 * Turns patch bytes into the output file as a chain: feed() gathers the frame header, start() maps
 * the previous file and sets up zstd, decode() inflates, and take() passes the result to write(),
 * directly or by way of the difference decoder, which calls back into write(). Output, hash, byte
 * count and disk budget advance together there. A step that fails records its status through
 * fail() and returns false, which its callers hand up. finish() grants success after size, close
 * and hash have passed.
 */
#include "delta/FilePatchApplier.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader's frame type
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "host/PathUtilities.h"
#include "host/SafeFile.h"

namespace {

constexpr size_t kBufferBytes = 128 * 1024;

}  // namespace

// Owns libzstd's decoding state and its output buffer.
class FilePatchApplier::Decoder {
public:
    Decoder() : mContext(ZSTD_createDCtx()), mBuffer(kBufferBytes) {}
    ~Decoder() { ZSTD_freeDCtx(mContext); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ZSTD_DCtx* get() { return mContext; }
    std::vector<char>& buffer() { return mBuffer; }

private:
    ZSTD_DCtx* mContext;
    std::vector<char> mBuffer;
};

// mPlan is declared before mBudget, so the budget's folder is read from the plan already moved
// into place. A failure to create the output shows only in status().
FilePatchApplier::FilePatchApplier(Plan plan)
    : mPlan(std::move(plan)), mBudget(host::folderOf(mPlan.output), mPlan.reserve),
      mSha256Digest(Digest::Kind::SHA256) {
    restart();
}

FilePatchApplier::~FilePatchApplier() = default;

// The first failure wins: a later one leaves status and reason as they are. Finished can still be
// replaced, which lets discard() withdraw a finished file.
bool FilePatchApplier::fail(Status status, const std::string& reason) {
    if (mStatus == Status::Applying || mStatus == Status::Finished) {
        mStatus = status;
        mReason = reason;
    }
    return false;
}

bool FilePatchApplier::restart() {
    mOutput.close();
    mDecoder.reset();
    mSha256Digest.reset();
    mFrameHead.clear();
    mStarted = false;
    mFrameEnded = false;
    mDifference.reset();
    mWritten = 0;
    mFinished = false;
    mSha256.clear();
    mBudget.reset();
    mReason.clear();
    // Must precede the overwrite, since fail() ignores a new failure while an old one stands.
    mStatus = Status::Applying;
    if (!mOutput.overwrite(mPlan.output)) return fail(Status::OpenError, "cannot create " + mPlan.output);
    return true;
}

void FilePatchApplier::discard() {
    mOutput.close();
    std::remove(mPlan.output.c_str());
    // An earlier failure keeps its own reason; an applier still running or finished becomes
    // failed, so feed() and finish() answer false until a restart.
    fail(Status::WriteError, "discarded");
}

bool FilePatchApplier::openReference() {
    if (mReferenceChecked) return true;
    if (!mReference.open(mPlan.reference, FilePatchFormat::kMaxFileBytes))
        return fail(Status::WrongSource, "the previous file cannot be read: " + mReference.error());
    if (!mPlan.referenceSha256.empty()) {
        Digest digest(Digest::Kind::SHA256);
        digest.update(mReference.data(), static_cast<size_t>(mReference.size()));
        const std::string actual = digest.final();
        if (actual != mPlan.referenceSha256)
            return fail(Status::WrongSource, "the previous file " + mPlan.reference + " (SHA-256 " + actual +
                                                 ") is not the patch's source " + mPlan.referenceSha256);
    }
    // Set only after a pass, so a restart skips mapping and hashing again, while a failed check is
    // repeated.
    mReferenceChecked = true;
    return true;
}

// Before the first byte is decoded: the bounds of the plan, the previous
// file, the decoder.
bool FilePatchApplier::start() {
    using Method = FilePatchFormat::Method;
    if (mPlan.targetSize > FilePatchFormat::kMaxFileBytes)
        return fail(Status::TooLarge, "the file would hold " + std::to_string(mPlan.targetSize) + " bytes");
    // Comes before the window is computed, because zstd-ref needs the mapped file's size for it.
    if (FilePatchFormat::needsReference(mPlan.method) && !openReference()) return false;
    if (!mBudget.fits(mPlan.targetSize))
        return fail(Status::NoSpace, "not enough free disk space for " + mPlan.output);
    mDecoder = std::make_unique<Decoder>();
    ZSTD_DCtx* context = mDecoder->get();
    int windowLog = FilePatchFormat::kOvDiffWindowLog;
    if (mPlan.method == Method::Zstd) windowLog = FilePatchFormat::referenceWindowLog(0, mPlan.targetSize);
    if (mPlan.method == Method::ZstdRef)
        windowLog = FilePatchFormat::referenceWindowLog(mReference.size(), mPlan.targetSize);
    // The null test covers a context that could not be created and must come first. A frame asking
    // for a larger window than the one set here fails later, in decode(), as damage.
    if (context == nullptr || ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, windowLog)))
        return fail(Status::TooLarge, "the decoder cannot be set up");
    // refPrefix keeps a pointer instead of a copy, so mReference must stay mapped while decoding.
    // It serves a single frame, which is what one Decoder handles.
    if (mPlan.method == Method::ZstdRef && mReference.size() > 0 &&
        ZSTD_isError(ZSTD_DCtx_refPrefix(context, mReference.data(), static_cast<size_t>(mReference.size()))))
        return fail(Status::TooLarge, "the decoder cannot take the previous file");
    mStarted = true;
    return true;
}

// Holds the frame's first bytes until its header is whole, then judges it:
// a zstd frame, its window within the bound, its content size the file's
// (zstd, zstd-ref), which bounds the decoder's buffer. bytes and size are
// left at what is to be decoded.
bool FilePatchApplier::readFrameHeader(const char*& bytes, size_t& size) {
    // Takes no more than a header can need: with a limit of 18 and 13 bytes held, a second piece
    // of 13 gives 5. A full head that is still no header fails below, so the subtraction cannot
    // wrap.
    const size_t part = std::min(size, static_cast<size_t>(ZSTD_FRAMEHEADERSIZE_MAX) - mFrameHead.size());
    mFrameHead.append(bytes, part);
    ZSTD_frameHeader header;
    const size_t result = ZSTD_getFrameHeader(&header, mFrameHead.data(), mFrameHead.size());
    if (ZSTD_isError(result) || (result > 0 && mFrameHead.size() == ZSTD_FRAMEHEADERSIZE_MAX))
        return fail(Status::Damaged, "the patch is damaged: it is not a zstd frame");
    // Here the head is not full, so part was the whole piece: size drops to 0 and feed() waits for
    // more.
    if (result > 0) {
        bytes += part;
        size -= part;
        return true;
    }
    if (header.frameType != ZSTD_frame)
        return fail(Status::Damaged, "the patch is damaged: it is not a zstd frame");
    // A frame without a declared size reports the largest 64-bit value and is refused too. An
    // ovdiff frame holds records, whose length is not the file's, so it is exempt.
    if (mPlan.method != FilePatchFormat::Method::OvDiff && header.frameContentSize != mPlan.targetSize)
        return fail(Status::Damaged, "the patch is damaged: it does not declare the file's size");
    // The bytes held are decoded first, then the rest of this piece.
    std::string held = std::move(mFrameHead);
    mFrameHead.clear();
    mFrameHead.shrink_to_fit();
    if (!start()) return false;
    // If 18 bytes of a 100-byte first piece went to the head, they are decoded below, header
    // included, and feed() decodes the other 82.
    bytes += part;
    size -= part;
    return decode(held.data(), held.size());
}

bool FilePatchApplier::write(const char* bytes, size_t length) {
    if (length == 0) return true;
    // Subtracting keeps the test free of overflow, as mWritten never passes targetSize. With 8 of
    // 10 bytes written, a chunk of 3 is refused whole.
    if (length > mPlan.targetSize - mWritten)
        return fail(Status::Damaged, "the patch is damaged: it makes more than the file's " +
                                         std::to_string(mPlan.targetSize) + " bytes");
    mSha256Digest.update(bytes, length);
    if (!mOutput.write(bytes, length))
        return mOutput.diskFull() ? fail(Status::NoSpace, "the disk is full")
                                  : fail(Status::WriteError, "cannot write " + mPlan.output + ": " + mOutput.error());
    mWritten += length;
    if (!mBudget.spend(length)) return fail(Status::NoSpace, "not enough free disk space for " + mPlan.output);
    return true;
}

// Decoded bytes of an ovdiff stream.
bool FilePatchApplier::takeDifference(const char* bytes, size_t length) {
    // Made at the first decoded output, when start() has already mapped the reference it points
    // into.
    if (!mDifference)
        mDifference = std::make_unique<DifferenceDecoder>(mReference.data(), mReference.size(), mPlan.targetSize,
                                                          [this](const char* out, size_t size) {
                                                              return write(out, size);
                                                          });
    if (mDifference->take(bytes, length)) return true;
    switch (mDifference->outcome()) {
    case DifferenceDecoder::Outcome::WrongSource: return fail(Status::WrongSource, mDifference->reason());
    // write() has already recorded the cause.
    case DifferenceDecoder::Outcome::SinkFailed: return false;
    default: return fail(Status::Damaged, mDifference->reason());
    }
}

bool FilePatchApplier::take(const char* bytes, size_t length) {
    if (mPlan.method == FilePatchFormat::Method::OvDiff) return takeDifference(bytes, length);
    return write(bytes, length);
}

bool FilePatchApplier::decode(const char* data, size_t size) {
    ZSTD_inBuffer input{data, size, 0};
    std::vector<char>& buffer = mDecoder->buffer();
    bool outputFull = false;
    while (input.pos < input.size || outputFull) {
        if (mFrameEnded) return fail(Status::Damaged, "the patch is damaged: bytes after its end");
        ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
        const size_t result = ZSTD_decompressStream(mDecoder->get(), &output, &input);
        // Also catches a window over the limit and a content checksum that does not match.
        if (ZSTD_isError(result))
            return fail(Status::Damaged, std::string("the patch is damaged: ") + ZSTD_getErrorName(result));
        outputFull = output.pos == output.size;
        if (!take(buffer.data(), output.pos)) return false;
        if (result == 0) mFrameEnded = true;
    }
    return true;
}

bool FilePatchApplier::feed(const void* data, size_t size) {
    if (mStatus != Status::Applying) return false;
    const char* bytes = static_cast<const char*>(data);
    if (!mStarted && !readFrameHeader(bytes, size)) return false;
    return size == 0 || !mStarted || decode(bytes, size);
}

bool FilePatchApplier::applyFile(const std::string& patchPath) {
    host::SafeFile file = host::SafeFile::open(patchPath, host::SafeFile::Mode::Read);
    if (!file.isOpen()) return fail(Status::Damaged, "the patch cannot be read: " + file.error());
    std::vector<char> piece(64 * 1024);
    // feed()'s answer can be dropped because a failure changes mStatus, which is tested before the
    // next read; finish() then returns false and the first reason stays.
    for (long long got; mStatus == Status::Applying && (got = file.read(piece.data(), piece.size())) != 0;) {
        if (got < 0) return fail(Status::Damaged, "the patch cannot be read: " + patchPath);
        feed(piece.data(), static_cast<size_t>(got));
    }
    return finish();
}

bool FilePatchApplier::finish() {
    // The digest is finalized once; a repeated call only reports.
    if (mFinished) return mStatus == Status::Finished;
    if (mStatus != Status::Applying) return false;
    mFinished = true;
    // An empty patch fails here even for an empty file, since no frame ever started.
    if (!mStarted || !mFrameEnded || mWritten != mPlan.targetSize ||
        (mPlan.method == FilePatchFormat::Method::OvDiff && !(mDifference && mDifference->done())))
        return fail(Status::Damaged, "the patch is damaged: it ends early");
    // close() can itself fail, so it must succeed before the file may count as finished.
    if (!mOutput.close())
        return mOutput.diskFull() ? fail(Status::NoSpace, "the disk is full")
                                  : fail(Status::WriteError, "cannot write " + mPlan.output + ": " + mOutput.error());
    mSha256 = mSha256Digest.final();
    if (mSha256 != mPlan.targetSha256)
        return fail(Status::Damaged, "the patch made a file with SHA-256 " + mSha256 + ", not " + mPlan.targetSha256);
    mStatus = Status::Finished;
    return true;
}
