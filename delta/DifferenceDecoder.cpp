/*
 * Rebuilds a file from a reference and a stream of records that may arrive cut at any point. take
 * works through a piece by stage: readControl gathers the header and then each record's three
 * numbers, Add sums stream bytes with reference bytes, Copy passes stream bytes through, and
 * endRecord moves the read position and starts the next record or finishes. Progress is kept in
 * the members between calls, so pieces have to come in order, and a failure is final.
 */
#include "delta/DifferenceDecoder.h"

#include <algorithm>
#include <utility>

#include "delta/FilePatchFormat.h"
#include "util/ByteCoding.h"

namespace {

// The stream's header: magic and two numbers.
constexpr size_t kMaxHeaderBytes = 8 + 2 * 10;
// A record's three numbers.
constexpr size_t kMaxControlBytes = 3 * 10;

}  // namespace

DifferenceDecoder::DifferenceDecoder(const char* reference, uint64_t referenceSize, uint64_t targetSize, Sink sink)
    : mReference(reinterpret_cast<const unsigned char*>(reference)), mReferenceSize(referenceSize),
      mTargetSize(targetSize), mSink(std::move(sink)) {}

bool DifferenceDecoder::fail(Outcome outcome, const std::string& reason) {
    // The first failure is kept. Done can still be overwritten, since bytes after the target's end
    // turn a finished stream into a damaged one.
    if (mOutcome == Outcome::Decoding || mOutcome == Outcome::Done) {
        mOutcome = outcome;
        mReason = reason;
    }
    return false;
}

bool DifferenceDecoder::emit(const char* bytes, size_t length) {
    if (length == 0) return true;
    if (!mSink(bytes, length)) return fail(Outcome::SinkFailed, "the output failed");
    mMade += length;
    return true;
}

// The header or a record's numbers, gathered across pieces.
bool DifferenceDecoder::readControl(const char*& bytes, size_t& length) {
    const bool header = mStage == Stage::Header;
    const size_t limit = header ? kMaxHeaderBytes : kMaxControlBytes;
    const size_t part = std::min(length, limit - mPending.size());
    mPending.append(bytes, part);
    size_t at = 0;
    uint64_t numbers[3] = {};
    if (header) {
        if (mPending.size() < 8) {
            bytes += part;
            length -= part;
            return true;
        }
        if (mPending.compare(0, 8, FilePatchFormat::kOvDiffMagic) != 0)
            return fail(Outcome::Damaged, "the patch is damaged: it is no ovdiff stream");
        at = 8;
    }
    for (size_t i = 0; i < (header ? 2u : 3u); ++i) {
        const int got = ByteCoding::readNumber(mPending.data(), mPending.size(), at, numbers[i]);
        // The limit allows 10 bytes a number. If a number is still incomplete at the limit, no
        // further bytes would be taken in, so this is damage and not a reason to wait.
        if (got < 0 || (got == 0 && mPending.size() == limit))
            return fail(Outcome::Damaged, "the patch is damaged: a number of the stream");
        if (got == 0) {
            bytes += part;
            length -= part;
            return true;
        }
    }
    // Bytes past the numbers belong to what follows them.
    const size_t used = part - (mPending.size() - at);
    // Only this piece's share is consumed. With 5 bytes pending and a piece of 10, mPending held
    // 15; if the numbers end at 12, 3 bytes are left over and 7 are used.
    bytes += used;
    length -= used;
    mPending.clear();
    if (header) {
        if (numbers[0] != mReferenceSize)
            return fail(Outcome::WrongSource, "the patch starts from " + std::to_string(numbers[0]) +
                                                  " bytes, the previous file holds " + std::to_string(mReferenceSize));
        if (numbers[1] != mTargetSize)
            return fail(Outcome::Damaged, "the patch is damaged: it makes " + std::to_string(numbers[1]) +
                                              " bytes, not " + std::to_string(mTargetSize));
        mStage = mTargetSize == 0 ? Stage::Done : Stage::Control;
        return true;
    }
    const uint64_t left = mTargetSize - mMade;
    // Compared by subtraction because the sum of two 64-bit numbers could wrap around. With 10
    // bytes left, 6 and 5 fail as 5 > 4.
    if (numbers[0] > left || numbers[1] > left - numbers[0])
        return fail(Outcome::Damaged, "the patch is damaged: a record past the file's end");
    // Only the first record may be a bare seek: every other makes bytes.
    if (numbers[0] + numbers[1] == 0 && mRecords > 0)
        return fail(Outcome::Damaged, "the patch is damaged: a record that makes nothing");
    if (numbers[0] > mReferenceSize - mReadAt)
        return fail(Outcome::Damaged, "the patch is damaged: it reads past the previous file's end");
    ++mRecords;
    mAddLeft = numbers[0];
    mCopyLeft = numbers[1];
    mSeek = FilePatchFormat::unzigzag(numbers[2]);
    // A record without add bytes goes to Copy even when it has no copy bytes either; the check at
    // the end of take's loop then closes it.
    mStage = mAddLeft > 0 ? Stage::Add : Stage::Copy;
    return true;
}

// A record is whole: the read position moves.
bool DifferenceDecoder::endRecord() {
    const int64_t at = static_cast<int64_t>(mReadAt);
    // The seek counts from where the add bytes ended. With a reference of 100 bytes and a position
    // of 30, seeks from -30 to 70 pass, while -31 and 71 fail; standing at the very end is valid.
    if ((mSeek < 0 && -mSeek > at) || (mSeek > 0 && static_cast<uint64_t>(mSeek) > mReferenceSize - mReadAt))
        return fail(Outcome::Damaged, "the patch is damaged: it seeks outside the previous file");
    mReadAt = static_cast<uint64_t>(at + mSeek);
    mStage = mMade == mTargetSize ? Stage::Done : Stage::Control;
    if (mStage == Stage::Done) mOutcome = Outcome::Done;
    return true;
}

bool DifferenceDecoder::take(const char* bytes, size_t length) {
    if (mOutcome != Outcome::Decoding && mOutcome != Outcome::Done) return false;
    while (length > 0) {
        switch (mStage) {
        case Stage::Header:
        case Stage::Control:
            if (!readControl(bytes, length)) return false;
            // An empty target is finished by its header alone.
            if (mStage == Stage::Done) mOutcome = Outcome::Done;
            break;
        case Stage::Add: {
            const size_t part = static_cast<size_t>(std::min<uint64_t>(length, mAddLeft));
            mScratch.resize(part);
            const unsigned char* from = mReference + mReadAt;
            // The sum is kept modulo 256: a reference byte of 250 and a stream byte of 10 give 4.
            for (size_t i = 0; i < part; ++i)
                mScratch[i] = static_cast<char>(from[i] + static_cast<unsigned char>(bytes[i]));
            if (!emit(mScratch.data(), part)) return false;
            mReadAt += part;
            mAddLeft -= part;
            bytes += part;
            length -= part;
            if (mAddLeft == 0) mStage = Stage::Copy;
            break;
        }
        case Stage::Copy: {
            const size_t part = static_cast<size_t>(std::min<uint64_t>(length, mCopyLeft));
            if (!emit(bytes, part)) return false;
            mCopyLeft -= part;
            bytes += part;
            length -= part;
            break;
        }
        case Stage::Done:
            return fail(Outcome::Damaged, "the patch is damaged: it goes on past the file's end");
        }
        // Checked in the same turn that used up the record's bytes. There may be no input left for
        // another turn, and the last record would then stay open with done() false.
        if (mStage == Stage::Copy && mCopyLeft == 0 && !endRecord()) return false;
    }
    return true;
}
