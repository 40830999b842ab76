#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "delta/DifferenceDecoder.h"
#include "delta/FilePatchFormat.h"
#include "host/MappedFile.h"
#include "host/OutputFile.h"
#include "util/Digest.h"
#include "util/DiskBudget.h"

// Makes one file of a bundle's tree from its patch (see FilePatchFormat)
// while the patch's bytes arrive: feed every byte in order with feed(),
// then call finish(); only a finish() that answers true means the file is
// whole at the output path (made anew, never through a link there), with the
// size and SHA-256 the plan names. The SHA-256 is computed as the bytes are
// written. The file stays at its path whatever the outcome, until discard()
// removes it.
//
// Bounded: the previous file is mapped (host::MappedFile), never copied;
// the decoder's buffer is at most the new file's size (zstd, zstd-ref) or
// 2^kOvDiffWindowLog bytes (ovdiff); sizes over kMaxFileBytes are refused;
// no output is written past the new file's size; the new file must fit the
// free space minus the reserve.
//
// Not thread-safe: one thread at a time (any thread). Failure by results,
// status() and reason() (words for a log line); nothing throws. Once failed
// it stays failed until restart().
class FilePatchApplier {
public:
    enum class Status {
        Applying,     // more patch bytes are expected
        Finished,     // the file is whole and matches the plan
        Damaged,      // not such a patch, a damaged frame or record, bytes missing or left over, a wrong result
        WrongSource,  // the previous file is missing or is not the one the patch starts from
        TooLarge,     // a size or window past the bounds
        OpenError,
        WriteError,
        NoSpace,
    };

    // What to make, given when the applier is made.
    struct Plan {
        FilePatchFormat::Method method = FilePatchFormat::Method::Zstd;
        // The previous file at the same path (not read by "zstd").
        std::string reference;
        // The previous file's SHA-256, checked before anything is decoded;
        // empty when the caller has checked it.
        std::string referenceSha256;
        std::string output;
        uint64_t targetSize = 0;
        std::string targetSha256;
        uint64_t reserve = DiskBudget::kDefaultReserve;
    };

    explicit FilePatchApplier(Plan plan);
    ~FilePatchApplier();
    FilePatchApplier(const FilePatchApplier&) = delete;
    FilePatchApplier& operator=(const FilePatchApplier&) = delete;

    // Applies the next size bytes of the patch. False once failed.
    bool feed(const void* data, size_t size);
    // The patch has ended: true when the file is whole and exact. A second
    // call answers the same.
    bool finish();
    // Feeds the whole patch file at the path in pieces of 64 KiB, then
    // finish()es; a file that cannot be read counts as a damaged patch.
    bool applyFile(const std::string& patchPath);
    // Starts over with an empty output, for a patch fed again from its
    // first byte (the previous file stays mapped). False when the file
    // cannot be created.
    bool restart();
    // Closes and removes the output file.
    void discard();

    Status status() const { return mStatus; }
    const std::string& reason() const { return mReason; }
    const std::string& outputPath() const { return mPlan.output; }
    // Bytes of the new file written so far.
    uint64_t written() const { return mWritten; }
    // After a finish() that answered true.
    const std::string& sha256() const { return mSha256; }

private:
    class Decoder;

    bool start();
    bool openReference();
    bool readFrameHeader(const char*& bytes, size_t& size);
    bool decode(const char* data, size_t size);
    bool take(const char* bytes, size_t length);
    bool takeDifference(const char* bytes, size_t length);
    bool write(const char* bytes, size_t length);
    bool fail(Status status, const std::string& reason);

    Plan mPlan;
    DiskBudget mBudget;
    host::OutputFile mOutput;
    host::MappedFile mReference;
    bool mReferenceChecked = false;
    std::unique_ptr<Decoder> mDecoder;
    Digest mSha256Digest;
    std::string mFrameHead;   // the frame's first bytes until its header is whole
    bool mStarted = false;
    bool mFrameEnded = false;
    std::unique_ptr<DifferenceDecoder> mDifference;  // ovdiff's, once its frame starts
    uint64_t mWritten = 0;
    bool mFinished = false;
    std::string mSha256;
    Status mStatus = Status::Applying;
    std::string mReason;
};
