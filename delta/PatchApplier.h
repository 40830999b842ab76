#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "delta/DifferenceDecoder.h"
#include "delta/JarForm.h"
#include "delta/JarRebuilder.h"
#include "delta/PatchFormat.h"
#include "host/OutputFile.h"
#include "util/Digest.h"
#include "util/DiskBudget.h"
#include "util/StreamDecoder.h"

// Applies a patch (see PatchFormat) to the installed jar while the patch's
// bytes arrive, writing the new jar to a file at the path it is given (made
// anew, never through a link at the path). Feed every byte of the patch in
// order with feed(), then call finish(): only a finish() that answers true
// means the new jar is whole on disk, with the size and SHA-1 the patch
// names for it; sha1() and sha256() then give its hashes. The file stays at
// its path whatever the outcome, until discard() removes it.
//
// The installed jar's size and SHA-1 are compared with the patch's first,
// before its form is built.
//
// Bounded by what the applier will hold, not by what a patch declares: the
// installed jar, its form and table (the decoder's prefix), the decoder's
// window over the target's table and form, and the target's regions must
// come to at most kMaxHeldBytes by the header's sizes (and the decoded
// bytes are held to those sizes); a table is at most
// PatchHeader::kMaxTableBytes and PatchTable::kMaxRegions regions; no entry
// is held whole (it is deflated as it arrives). The new jar must fit the
// free space minus the reserve.
//
// Not thread-safe: one thread at a time (any thread). Failure by results,
// status() and reason() (the words for "Patch failed: <reason>"); nothing
// throws. Once failed it stays failed until restart().
class PatchApplier : public StreamDecoder {
public:
    enum class Status {
        Applying,         // more patch bytes are expected
        Finished,         // the new jar is whole and matches the patch
        Damaged,          // not a patch, a damaged header, frame or table, bytes missing or left over
        Unsupported,      // a format version or method this build does not know
        SourceUnreadable, // the installed jar is missing or cannot be read
        WrongSource,      // the installed jar is not the one the patch starts from (size or SHA-1)
        TooLarge,         // the jars' forms would pass the memory bound
        RebuildMismatch,  // the rebuilt jar is not the one the patch names
        OpenError,
        WriteError,
        NoSpace,
    };

    // What the patch's sizes may make the applier hold at most (see above).
    static constexpr uint64_t kMaxHeldBytes = 96ull << 20;

    PatchApplier(std::string installedJar, std::string outputPath,
                 uint64_t reserve = DiskBudget::kDefaultReserve);
    ~PatchApplier() override;
    PatchApplier(const PatchApplier&) = delete;
    PatchApplier& operator=(const PatchApplier&) = delete;

    // Applies the next size bytes of the patch. False once failed.
    bool feed(const void* data, size_t size) override;
    // The patch has ended: true when the new jar is whole and exact. A
    // second call answers the same.
    bool finish() override;
    // Feeds the whole patch file at the path, in the pieces a download
    // hands over (64 KiB), then finish()es; a file that cannot be read
    // counts as a damaged patch.
    bool applyFile(const std::string& patchPath);
    // Starts over with an empty output for a patch fed again from its first
    // byte (the installed jar's form is kept). False when the file cannot be
    // created.
    bool restart() override;
    // Closes and removes the output file.
    void discard() override;

    Status status() const { return mStatus; }
    bool outOfSpace() const override { return mStatus == Status::NoSpace; }
    const std::string& reason() const { return mReason; }
    const std::string& outputPath() const { return mOutputPath; }
    // Jar bytes written so far.
    uint64_t written() const { return mWritten; }
    // After a finish() that answered true.
    const std::string& sha1() const override { return mSha1; }
    const std::string& sha256() const override { return mSha256; }

private:
    class Decoder;

    bool start();
    // Reads the installed jar and hashes it, once.
    bool readSource(std::string& jar);
    bool buildSource(std::string jar);
    bool decode(const char* data, size_t size);
    bool takeDifference(const char* bytes, size_t length);
    bool take(const char* bytes, size_t length);
    bool write(const char* bytes, size_t length);
    bool fail(Status status, const std::string& reason);

    std::string mInstalledJar;
    std::string mOutputPath;
    DiskBudget mBudget;
    host::OutputFile mOutput;
    std::unique_ptr<JarForm> mSource;  // built once the header names its jar
    bool mSourceRead = false;
    std::string mSourceSha1;
    uint64_t mSourceJarSize = 0;
    uint64_t mSourceFormSize = 0;
    std::unique_ptr<Decoder> mDecoder;
    std::unique_ptr<DifferenceDecoder> mDifference;  // method 2's, over the prefix
    std::unique_ptr<JarRebuilder> mRebuilder;
    Digest mSha1Digest;
    Digest mSha256Digest;
    char mHeaderBytes[PatchHeader::kSize] = {};
    size_t mHeaderFill = 0;
    PatchHeader mHeader;
    std::string mTable;
    std::vector<char> mBuffer;
    uint64_t mDecoded = 0;
    uint64_t mWritten = 0;
    bool mFrameEnded = false;
    bool mFirstWrite = true;
    bool mFinished = false;
    std::string mSha1;
    std::string mSha256;
    Status mStatus = Status::Applying;
    std::string mReason;
};
