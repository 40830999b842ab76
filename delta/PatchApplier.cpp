#include "delta/PatchApplier.h"

#include <zstd.h>

#include <algorithm>
#include <utility>

#include "delta/FilePatchFormat.h"
#include "host/FaultInjection.h"
#include "host/PathUtilities.h"
#include "host/SafeFile.h"

namespace {

constexpr size_t kBufferBytes = 128 * 1024;

}  // namespace

// Owns libzstd's decoding state.
class PatchApplier::Decoder {
public:
    // The context is null when zstd cannot allocate it; start() tests for that before using it.
    Decoder() : mContext(ZSTD_createDCtx()) {}
    ~Decoder() { ZSTD_freeDCtx(mContext); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ZSTD_DCtx* get() { return mContext; }

private:
    ZSTD_DCtx* mContext;
};

// mBudget reads the member mOutputPath, not the moved-from parameter, which works because the
// class declares mOutputPath before mBudget. A constructor has no result, so a file that restart()
// cannot create shows in status().
PatchApplier::PatchApplier(std::string installedJar, std::string outputPath, uint64_t reserve)
    : mInstalledJar(std::move(installedJar)),
      mOutputPath(std::move(outputPath)),
      mBudget(host::folderOf(mOutputPath), reserve),
      mSha1Digest(Digest::Kind::SHA1),
      mSha256Digest(Digest::Kind::SHA256),
      mBuffer(kBufferBytes) {
    restart();
}

// Defined here because unique_ptr needs the complete Decoder to delete it.
PatchApplier::~PatchApplier() = default;

// Keeps the first failure: a later one, met while the calls unwind, does not replace it. The
// answer is false so that callers can return the call itself.
bool PatchApplier::fail(Status status, const std::string& reason) {
    if (mStatus == Status::Applying || mStatus == Status::Finished) {
        mStatus = status;
        mReason = reason;
    }
    return false;
}

bool PatchApplier::restart() {
    mOutput.close();
    mDecoder.reset();
    mDifference.reset();
    mRebuilder.reset();
    mSha1Digest.reset();
    mSha256Digest.reset();
    mHeaderFill = 0;
    mTable.clear();
    mDecoded = 0;
    mWritten = 0;
    mFrameEnded = false;
    mFirstWrite = true;
    mFinished = false;
    mSha1.clear();
    mSha256.clear();
    mBudget.reset();
    mReason.clear();
    mStatus = Status::Applying;
    if (!mOutput.overwrite(mOutputPath)) return fail(Status::OpenError, "cannot create " + mOutputPath);
    return true;
}

void PatchApplier::discard() {
    mOutput.close();
    std::remove(mOutputPath.c_str());
    // Changes nothing after an earlier failure, so status() still tells why the patch was refused.
    fail(Status::WriteError, "discarded");
}

bool PatchApplier::readSource(std::string& jar) {
    host::SafeFile file = host::SafeFile::open(mInstalledJar, host::SafeFile::Mode::Read);
    const host::SafeFile::Status status =
        file.isOpen() ? file.readAll(static_cast<size_t>(JarForm::kMaxFormBytes), jar) : file.status();
    if (status == host::SafeFile::Status::TooLarge)
        return fail(Status::TooLarge, "the installed launcher.jar is too large for a patch");
    if (status != host::SafeFile::Status::Ok)
        return fail(Status::SourceUnreadable, "the installed launcher.jar cannot be read: " +
                                                  (file.error().empty() ? mInstalledJar : file.error()));
    Digest sha1(Digest::Kind::SHA1);
    sha1.update(jar);
    mSourceSha1 = sha1.final();
    mSourceJarSize = jar.size();
    mSourceRead = true;
    return true;
}

bool PatchApplier::buildSource(std::string jar) {
    auto source = std::make_unique<JarForm>();
    std::string error;
    if (!source->buildFromBytes(std::move(jar), JarForm::Purpose::Source, error))
        return fail(Status::TooLarge, "the installed launcher.jar: " + error);
    // The prefix is the form followed by its table.
    mSourceFormSize = source->bytes().size();
    source->bytes() += PatchTable::encodeSource(source->regions());
    mSource = std::move(source);
    return true;
}

// Once the header is in: the installed jar compared with the patch's source,
// its form, the decoder with it as prefix.
bool PatchApplier::start() {
    std::string error;
    if (!PatchHeader::decode(mHeaderBytes, mHeader, error))
        return fail(error == "damaged header" || error == "not a patch" ? Status::Damaged : Status::Unsupported,
                    "the patch is damaged: " + error);
    std::string jar;
    if (!mSourceRead && !readSource(jar)) return false;
    if (mSourceJarSize != mHeader.sourceJarSize)
        return fail(Status::WrongSource, "the installed launcher.jar (" + std::to_string(mSourceJarSize) +
                                             " bytes) is not the patch's source (" +
                                             std::to_string(mHeader.sourceJarSize) + " bytes)");
    if (mSourceSha1 != mHeader.sourceSha1)
        return fail(Status::WrongSource, "the installed launcher.jar (SHA-1 " + mSourceSha1 +
                                             ") is not the patch's source " + mHeader.sourceSha1);
    if (!mSource) {
        // Read once more only after a restart that followed a mismatch.
        if (jar.empty() && mSourceJarSize > 0 && !readSource(jar)) return false;
        if (!buildSource(std::move(jar))) return false;
    }
    if (mSourceFormSize != mHeader.sourceFormSize)
        return fail(Status::Damaged, "the patch is damaged: its source form is not the installed jar's");
    const uint64_t prefix = mSource->bytes().size();
    const uint64_t reach = prefix + mHeader.targetTableSize + mHeader.targetFormSize;
    const bool difference = mHeader.method == PatchHeader::kMethodOvDiffJarForm;
    if (mHeader.windowLog > (difference ? FilePatchFormat::kOvDiffWindowLog : PatchHeader::windowLogFor(reach) + 1))
        return fail(Status::Damaged, "the patch is damaged: its window is larger than its forms");
    const uint64_t regions = std::min(mHeader.targetTableSize / 4, PatchTable::kMaxRegions);
    const uint64_t held = mSource->jar().size() + reach + regions * sizeof(PatchRegion);
    if (held > kMaxHeldBytes)
        return fail(Status::TooLarge, "the patch would take " + std::to_string(held >> 20) +
                                          " MiB of memory, more than " + std::to_string(kMaxHeldBytes >> 20));
    if (!mBudget.fits(mHeader.targetJarSize))
        return fail(Status::NoSpace, "not enough free disk space for the new launcher.jar");
    mDecoder = std::make_unique<Decoder>();
    ZSTD_DCtx* context = mDecoder->get();
    if (context == nullptr || ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, mHeader.windowLog)) ||
        (!difference && ZSTD_isError(ZSTD_DCtx_refPrefix(context, mSource->bytes().data(), mSource->bytes().size()))))
        return fail(Status::TooLarge, "the decoder cannot be set up");
    // The difference stream's result is what the zstd frame decodes to in
    // method 1: the target table, then the target form.
    if (difference)
        mDifference = std::make_unique<DifferenceDecoder>(
            mSource->bytes().data(), mSource->bytes().size(), mHeader.targetTableSize + mHeader.targetFormSize,
            [this](const char* out, size_t length) { return take(out, length); });
    return true;
}

bool PatchApplier::write(const char* bytes, size_t length) {
    if (length == 0) return true;
    // Tested before anything is written: with 990 of 1000 bytes out, a piece of 20 is refused
    // whole.
    if (mWritten + length > mHeader.targetJarSize)
        return fail(Status::RebuildMismatch, "the rebuilt jar is longer than the patch says");
    std::string forced;
    if (mFirstWrite && host::rebuildMismatchForcedForTest()) {
        // Fault injection: the rebuilt jar differs in its first byte.
        forced.assign(bytes, length);
        // The digests below see the changed byte too, so the run fails in finish() by its SHA-1.
        forced[0] = static_cast<char>(forced[0] ^ 1);
        bytes = forced.data();
    }
    mFirstWrite = false;
    mSha1Digest.update(bytes, length);
    mSha256Digest.update(bytes, length);
    if (!mOutput.write(bytes, length))
        return mOutput.diskFull() ? fail(Status::NoSpace, "the disk is full")
                                  : fail(Status::WriteError, "cannot write " + mOutputPath + ": " + mOutput.error());
    mWritten += length;
    if (!mBudget.spend(length)) return fail(Status::NoSpace, "not enough free disk space for the new launcher.jar");
    return true;
}

// Decoded bytes: the target table, then the target form.
bool PatchApplier::take(const char* bytes, size_t length) {
    if (length > mHeader.targetTableSize + mHeader.targetFormSize - mDecoded)
        return fail(Status::Damaged, "the patch is damaged: it decodes to more than its header says");
    mDecoded += length;
    // The table is whole once it has its declared size, an empty one at
    // once: the rebuilder exists before any form byte is taken.
    if (!mRebuilder) {
        const size_t part = static_cast<size_t>(std::min<uint64_t>(length, mHeader.targetTableSize - mTable.size()));
        mTable.append(bytes, part);
        bytes += part;
        length -= part;
        if (mTable.size() < mHeader.targetTableSize) return true;
        std::vector<PatchRegion> regions;
        if (!PatchTable::decodeTarget(mTable, mHeader.targetFormSize, mSource->regions().size(), regions))
            return fail(Status::Damaged, "the patch is damaged: its table");
        mRebuilder = std::make_unique<JarRebuilder>(std::move(regions), *mSource,
                                                    [this](const char* out, size_t size) { return write(out, size); });
    }
    if (length > 0 && !mRebuilder->feed(bytes, length))
        return mStatus == Status::Applying ? fail(Status::RebuildMismatch, "an entry could not be deflated") : false;
    return true;
}

bool PatchApplier::takeDifference(const char* bytes, size_t length) {
    if (mDifference->take(bytes, length)) return true;
    if (mDifference->outcome() == DifferenceDecoder::Outcome::SinkFailed) return false;
    return fail(Status::Damaged, mDifference->reason());
}

bool PatchApplier::decode(const char* data, size_t size) {
    ZSTD_inBuffer input{data, size, 0};
    bool outputFull = false;
    while (input.pos < input.size || outputFull) {
        if (mFrameEnded) return fail(Status::Damaged, "the patch is damaged: bytes after its end");
        ZSTD_outBuffer output{mBuffer.data(), mBuffer.size(), 0};
        const size_t result = ZSTD_decompressStream(mDecoder->get(), &output, &input);
        if (ZSTD_isError(result))
            return fail(Status::Damaged, std::string("the patch is damaged: ") + ZSTD_getErrorName(result));
        outputFull = output.pos == output.size;
        if (mDifference ? !takeDifference(mBuffer.data(), output.pos) : !take(mBuffer.data(), output.pos))
            return false;
        if (result == 0) mFrameEnded = true;
    }
    return true;
}

bool PatchApplier::feed(const void* data, size_t size) {
    if (mStatus != Status::Applying) return false;
    const char* bytes = static_cast<const char*>(data);
    if (mHeaderFill < PatchHeader::kSize) {
        // The header may come split or with frame bytes behind it: a first piece of 1000 gives 96
        // bytes here and 904 to decode().
        const size_t part = std::min(size, PatchHeader::kSize - mHeaderFill);
        std::copy(bytes, bytes + part, mHeaderBytes + mHeaderFill);
        mHeaderFill += part;
        bytes += part;
        size -= part;
        if (mHeaderFill < PatchHeader::kSize) return true;
        if (!start()) return false;
    }
    return size == 0 || decode(bytes, size);
}

bool PatchApplier::applyFile(const std::string& patchPath) {
    host::SafeFile file = host::SafeFile::open(patchPath, host::SafeFile::Mode::Read);
    if (!file.isOpen()) return fail(Status::Damaged, "the patch cannot be read: " + file.error());
    std::vector<char> piece(64 * 1024);
    for (long long got; mStatus == Status::Applying && (got = file.read(piece.data(), piece.size())) != 0;) {
        if (got < 0) return fail(Status::Damaged, "the patch cannot be read: " + patchPath);
        // The result can be ignored because the loop tests mStatus before the next read, and
        // finish() answers false after a failure.
        feed(piece.data(), static_cast<size_t>(got));
    }
    return finish();
}

bool PatchApplier::finish() {
    if (mFinished) return mStatus == Status::Finished;
    if (mStatus != Status::Applying) return false;
    mFinished = true;
    // The byte count alone is not enough: with the last checksum byte missing, the whole form can
    // be decoded while the frame is still open.
    if (mHeaderFill < PatchHeader::kSize || !mFrameEnded ||
        mDecoded != mHeader.targetTableSize + mHeader.targetFormSize || !mRebuilder)
        return fail(Status::Damaged, "the patch is damaged: it ends early");
    if (!mRebuilder->finish(mHeader.targetFormSize))
        return fail(Status::Damaged, "the patch is damaged: its table does not fit its form");
    // Closing can fail too, for instance on a full disk, so it comes before the status can become
    // Finished.
    if (!mOutput.close())
        return mOutput.diskFull() ? fail(Status::NoSpace, "the disk is full")
                                  : fail(Status::WriteError, "cannot write " + mOutputPath + ": " + mOutput.error());
    mSha1 = mSha1Digest.final();
    mSha256 = mSha256Digest.final();
    if (mWritten != mHeader.targetJarSize || mSha1 != mHeader.targetSha1)
        return fail(Status::RebuildMismatch, "the rebuilt jar (" + std::to_string(mWritten) + " bytes, SHA-1 " + mSha1 +
                                                 ") is not the patch's target (" +
                                                 std::to_string(mHeader.targetJarSize) + " bytes, SHA-1 " +
                                                 mHeader.targetSha1 + ")");
    mStatus = Status::Finished;
    return true;
}
