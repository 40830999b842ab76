/*
 * Finds how a new byte string can be made from an old one and writes that as a stream. diff()
 * sorts the old string's suffixes, walks the new string looking up matches, and hands out a record
 * whenever a match at a new alignment is clearly better than going on at the previous one.
 * encode() sends a header, then runs diff() into a RecordWriter, which holds one record back and
 * turns the others into bytes for the caller's sink. The writer's end() has to follow a successful
 * diff(), or the last record would be lost.
 */
#include "delta/SuffixDiff.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "delta/FilePatchFormat.h"
#include "util/ByteCoding.h"

namespace {

int64_t matchLength(const unsigned char* a, int64_t aSize, const unsigned char* b, int64_t bSize) {
    const int64_t size = std::min(aSize, bSize);
    int64_t i = 0;
    while (i < size && a[i] == b[i]) ++i;
    return i;
}

// The longest match of target in old among the suffixes sa[low..high], by
// binary search; its old position in position.
int64_t search(const saidx_t* sa, const unsigned char* old, int64_t oldSize, const unsigned char* target,
               int64_t targetSize, int64_t low, int64_t high, int64_t& position) {
    // Narrows the range to two neighbouring suffixes between which the target would sort. The
    // range must not be empty, which is why diff() does not search when the old string is.
    while (high - low >= 2) {
        const int64_t middle = low + (high - low) / 2;
        const int64_t at = sa[middle];
        // Compares only as many bytes as both sides have, so it never reads past either end. A tie
        // moves the upper bound down.
        if (std::memcmp(old + at, target, static_cast<size_t>(std::min(oldSize - at, targetSize))) < 0)
            low = middle;
        else
            high = middle;
    }
    // Both neighbours are measured, as either may share more bytes with the target. With an old
    // string of one byte they are the same suffix.
    const int64_t first = matchLength(old + sa[low], oldSize - sa[low], target, targetSize);
    const int64_t second = matchLength(old + sa[high], oldSize - sa[high], target, targetSize);
    position = first > second ? sa[low] : sa[high];
    return std::max(first, second);
}

}  // namespace

bool SuffixDiff::diff(const unsigned char* old, uint64_t oldSizeIn, const unsigned char* target,
                      uint64_t targetSizeIn, const Sink& sink) {
    constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<saidx_t>::max());
    // Suffix positions are stored as saidx_t, so longer strings could not be indexed.
    if (oldSizeIn >= kLimit || targetSizeIn >= kLimit) return false;
    const int64_t oldSize = static_cast<int64_t>(oldSizeIn);
    const int64_t newSize = static_cast<int64_t>(targetSizeIn);
    // Without nothrow a lack of memory would throw instead of giving false. The extra element
    // keeps the array from having no elements when the old string is empty.
    std::unique_ptr<saidx_t[]> sa(new (std::nothrow) saidx_t[static_cast<size_t>(oldSize) + 1]);
    if (!sa) return false;
    if (oldSize > 0 && divsufsort(old, sa.get(), static_cast<saidx_t>(oldSize)) != 0) return false;

    int64_t scan = 0, length = 0, position = 0;
    // lastScan and lastPosition are where the next record starts in the new and the old string.
    // lastOffset is old minus new position at the last match, that is, the alignment that would
    // simply go on.
    int64_t lastScan = 0, lastPosition = 0, lastOffset = 0;
    while (scan < newSize) {
        int64_t oldScore = 0;
        // Steps over the match found in the previous round; in the first round length is 0.
        int64_t scored = scan += length;
        for (; scan < newSize; ++scan) {
            length = oldSize == 0 ? 0 : search(sa.get(), old, oldSize, target + scan, newSize - scan, 0, oldSize - 1, position);
            // Counts the bytes of the current match that the previous alignment would get right as
            // well. scored only moves forward, so each byte is counted once.
            for (; scored < scan + length; ++scored)
                if (scored + lastOffset < oldSize && old[scored + lastOffset] == target[scored]) ++oldScore;
            // Stops if the previous alignment covers the whole match, or if the match beats it by
            // more than 8 bytes. For a match of 20, an old score of 11 stops the scan (20 > 19)
            // and one of 12 does not.
            if ((length == oldScore && length != 0) || length > oldScore + 8) break;
            // The byte at scan leaves the range being scored, so its share is taken out again.
            if (scan + lastOffset < oldSize && old[scan + lastOffset] == target[scan]) --oldScore;
        }
        // The previous alignment does as well here, so no record is due and the match is stepped
        // over. At the end of the new string a record is made regardless, to cover what is left.
        if (length == oldScore && scan != newSize) continue;

        // How far the last match reaches forward, and the new one backward.
        int64_t forward = 0;
        for (int64_t i = 0, same = 0, best = 0; lastScan + i < scan && lastPosition + i < oldSize;) {
            if (old[lastPosition + i] == target[lastScan + i]) ++same;
            ++i;
            // The score is matching bytes minus differing ones, and the longest reach with the
            // best score wins. For match, match, miss, match, match the score is 2 at i = 2 and 3
            // at i = 5, so forward becomes 5 and the miss is sent as a difference.
            if (same * 2 - i > best * 2 - forward) {
                best = same;
                forward = i;
            }
        }
        int64_t backward = 0;
        // At the end of the new string there is no new match to extend backward.
        if (scan < newSize) {
            for (int64_t i = 1, same = 0, best = 0; scan >= lastScan + i && position >= i; ++i) {
                if (old[position - i] == target[scan - i]) ++same;
                if (same * 2 - i > best * 2 - backward) {
                    best = same;
                    backward = i;
                }
            }
        }
        // Both reaches claim the same bytes, so the overlap is split where the old alignment's
        // lead is greatest. If of 4 bytes the old one gets the first 2 right and the new one the
        // last 3, the lead peaks at 1 after one byte: split is 1, forward gives up 3 and backward
        // gives up 1.
        if (lastScan + forward > scan - backward) {
            const int64_t overlap = (lastScan + forward) - (scan - backward);
            int64_t same = 0, best = 0, split = 0;
            for (int64_t i = 0; i < overlap; ++i) {
                if (target[lastScan + forward - overlap + i] == old[lastPosition + forward - overlap + i]) ++same;
                if (target[scan - backward + i] == old[position - backward + i]) --same;
                if (same > best) {
                    best = same;
                    split = i + 1;
                }
            }
            forward += split - overlap;
            backward -= split;
        }

        Record record;
        record.targetStart = static_cast<uint64_t>(lastScan);
        record.readStart = static_cast<uint64_t>(lastPosition);
        record.add = static_cast<uint64_t>(forward);
        // The gap between the two reaches. It cannot be negative, since an overlap has been split
        // above.
        record.copy = static_cast<uint64_t>((scan - backward) - (lastScan + forward));
        record.seek = (position - backward) - (lastPosition + forward);
        if (!sink(record)) return false;
        // The next record begins exactly where this one's add and copy end, so the records cover
        // the new string without gaps.
        lastScan = scan - backward;
        lastPosition = position - backward;
        lastOffset = position - scan;
    }
    return true;
}

namespace {

constexpr size_t kPiece = 256 * 1024;

// Writes records as the stream's bytes; holds the last record back so that
// a bare seek after it is merged into it.
class RecordWriter {
public:
    // Keeps a reference to the sink and pointers to both strings, so all of them must outlive the
    // writer.
    RecordWriter(const unsigned char* old, const unsigned char* target, const SuffixDiff::ByteSink& out)
        : mOld(old), mTarget(target), mOut(out) {}

    bool take(const SuffixDiff::Record& record) {
        // A record without bytes only moves the read position: a held seek of 5 and a bare one of
        // -2 go out as a single 3. A bare record that comes first has nothing to join and is held
        // itself.
        if (record.add + record.copy == 0 && mHeld) {
            mPending.seek += record.seek;
            return true;
        }
        if (mHeld && !send(mPending)) return false;
        mPending = record;
        mHeld = true;
        return true;
    }

    // With no record held, as for an empty new string, there is nothing to send and that is a
    // success.
    bool end() { return !mHeld || send(mPending); }

private:
    bool send(const SuffixDiff::Record& record) {
        std::string numbers;
        ByteCoding::putNumber(numbers, record.add);
        ByteCoding::putNumber(numbers, record.copy);
        // Seeks may be negative. Zigzag folds the sign into the low bit, so short moves either way
        // stay small numbers.
        ByteCoding::putNumber(numbers, FilePatchFormat::zigzag(record.seek));
        if (!mOut(numbers.data(), numbers.size())) return false;
        const unsigned char* old = mOld + record.readStart;
        const unsigned char* target = mTarget + record.targetStart;
        // Worked in pieces so that the buffer stays at 256 KiB however long the stretch is.
        for (uint64_t at = 0; at < record.add; at += kPiece) {
            const size_t part = static_cast<size_t>(std::min<uint64_t>(kPiece, record.add - at));
            mDifference.resize(part);
            // The difference wraps modulo 256: new 3 and old 250 give 9, and 250 + 9 wraps back to
            // 3.
            for (size_t i = 0; i < part; ++i) mDifference[i] = static_cast<char>(target[at + i] - old[at + i]);
            if (!mOut(mDifference.data(), part)) return false;
        }
        const char* extra = reinterpret_cast<const char*>(target + record.add);
        for (uint64_t at = 0; at < record.copy; at += kPiece) {
            const size_t part = static_cast<size_t>(std::min<uint64_t>(kPiece, record.copy - at));
            if (!mOut(extra + at, part)) return false;
        }
        return true;
    }

    const unsigned char* mOld;
    const unsigned char* mTarget;
    const SuffixDiff::ByteSink& mOut;
    SuffixDiff::Record mPending;
    bool mHeld = false;
    std::string mDifference;
};

}  // namespace

bool SuffixDiff::encode(const unsigned char* old, uint64_t oldSize, const unsigned char* target, uint64_t targetSize,
                        const ByteSink& out) {
    std::string header(FilePatchFormat::kOvDiffMagic, 8);
    ByteCoding::putNumber(header, oldSize);
    ByteCoding::putNumber(header, targetSize);
    // Both sizes come before the first record. Bytes already passed to the sink are not taken back
    // if the difference fails later, so on false the caller has to drop them.
    if (!out(header.data(), header.size())) return false;
    RecordWriter writer(old, target, out);
    return diff(old, oldSize, target, targetSize, [&writer](const Record& record) { return writer.take(record); }) &&
           writer.end();
}
