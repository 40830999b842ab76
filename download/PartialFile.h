#pragma once

#include <memory>
#include <optional>
#include <string>

#include "download/PieceWorker.h"
#include "download/StreamedDecode.h"
#include "host/OutputFile.h"
#include "util/Digest.h"
#include "util/DiskBudget.h"

// The bytes of one download on disk, at the target's partial name, with
// the record beside it that lets a later attempt, or a later run for the
// same URL and SHA-1, continue them; and what is derived from the bytes as
// they are written: their SHA-1, their SHA-256 when asked for, and their
// decoded file when asked for (an LZMA-alone stream, StreamedDecode).
//
// Threads: one thread at a time uses it (the transport's during an attempt,
// the run's between attempts and after); the digests are computed on a
// thread of its own, the decoding on another. Failure: results, with the
// reason in words from reason() and its kind from fault(); nothing throws.
class PartialFile {
public:
    enum class Fault {
        None,
        WriteError,      // the partial file could not be written
        DiskFull,        // the disk filled, or fell under the reserve
        NoRoomToUnpack,  // the decoded file does not fit
    };

    // sha256: whether the SHA-256 is computed as well. largest: the most the
    // whole file can hold (a partial file of more is discarded unread).
    // reserve: what stays free on the target's disk.
    PartialFile(std::string targetPath, std::string url, std::string expectedSha1, bool sha256,
                unsigned long long largest, unsigned long long reserve);

    // Decodes the bytes into the path as they arrive; expectedSize: the
    // whole file's, when known. With a patch source, the bytes are a patch
    // to that jar, else an LZMA-alone stream (StreamedDecode).
    void decodeInto(const std::string& path, unsigned long long reserve,
                    std::optional<unsigned long long> expectedSize, const std::string& patchSource = "");

    // Opens the file for an attempt: continues resumable bytes (also those
    // an earlier run left, when its record is for this URL and SHA-1 and the
    // file is a regular one, no larger than the largest) when allowed, else
    // starts an empty file in place of whatever is at its name (a folder, a
    // FIFO, a link as a link). False (reason()) when the file cannot be made.
    // Files of an earlier run are opened under the safe-file rule, the
    // record read within a bound.
    bool open(bool allowResume);
    // A whole body follows where part of the file is written already: the
    // file, its digests and its decoding start over.
    bool startOver();
    // Writes the record that lets these bytes be continued, naming the
    // answer's validator; without one they cannot be.
    void keepValidator(const std::string& validator);
    // Takes the next bytes: false, with fault() and reason(), when they
    // cannot be kept.
    bool write(const char* bytes, size_t length);
    // Writes what the file still buffers.
    bool flush();
    // The bytes are complete: closes the file, removes the record and moves
    // the file to the target. Gives the digests of the whole file (sha256
    // empty when not computed).
    bool complete(std::string& sha1, std::string& sha256);
    // Removes the file and its record.
    void discard();
    // Closes the file, leaving it and its record for a later run.
    void close() { mFile.close(); }

    // After complete(): the decoded file, whole with its hashes, or not
    // whole (and nothing left of it).
    DecodedFile decoded();
    // Removes what was decoded.
    void discardDecoded();

    // Whether the next attempt (or run) may continue these bytes.
    bool resumable() const { return !mValidator.empty() && mWritten > 0; }
    // Whether size more bytes fit on the disk, the reserve left free.
    bool fits(unsigned long long size) const { return mBudget.fits(size); }
    std::optional<unsigned long long> freeBytes() const { return mFile.freeBytes(); }
    unsigned long long written() const { return mWritten; }
    // The first byte this attempt asks for (0: the whole file).
    unsigned long long resumeFrom() const { return mResumeFrom; }
    const std::string& validator() const { return mValidator; }
    Fault fault() const { return mFault; }
    const std::string& reason() const { return mReason; }

private:
    bool fail(Fault fault, const std::string& reason);
    // Forgets every byte written: digests, decoding, record, counts.
    void forget();
    bool resumeFromEarlierRun();
    bool hashExisting(unsigned long long size);
    void removeRecord();

    const std::string mTargetPath;
    const std::string mPartialPath;
    const std::string mRecordPath;
    const std::string mURL;
    const std::string mExpectedSha1;
    const bool mWithSha256;
    const unsigned long long mLargest;
    host::OutputFile mFile;
    DiskBudget mBudget;
    Digest mSha1;
    Digest mSha256;
    std::string mValidator;              // empty: the bytes cannot be resumed
    unsigned long long mWritten = 0;     // bytes in the file
    unsigned long long mResumeFrom = 0;  // the first byte this attempt asked for
    Fault mFault = Fault::None;
    std::string mReason;
    std::unique_ptr<StreamedDecode> mDecode;  // null: the bytes are not decoded
    // Hashes the bytes on a thread of its own: the digests are its while
    // pieces wait, else this object's.
    PieceWorker mHasher;
};
