/*
 * Keeps a download's bytes under a partial name, hashes and optionally decodes them as they
 * arrive, and renames the file to its target once complete. An attempt begins with open(), which
 * either continues earlier bytes or resets everything through forget(), and then feeds write().
 * The file, digests, decoder and mWritten must all stand for the same bytes, so they are reset or
 * rebuilt together. Resuming depends on mValidator, which is set only when a matching record is on
 * disk.
 */
#include "download/PartialFile.h"

#include <utility>
#include <vector>

#include "download/ResumeRecord.h"
#include "host/DurableFiles.h"
#include "host/FileManager.h"
#include "host/PathUtilities.h"
#include "host/SafeFile.h"
#include "util/TemporaryNames.h"

// Members initialise in the order the class declares them, so mTargetPath must stay ahead of the
// paths derived from it, and mPartialPath ahead of mBudget. mHasher, declared last, is destroyed
// first, while the digests its callback updates still exist.
PartialFile::PartialFile(std::string targetPath, std::string url, std::string expectedSha1, bool sha256,
                         unsigned long long largest, unsigned long long reserve)
    : mTargetPath(std::move(targetPath)),
      mPartialPath(TemporaryNames::partialOf(mTargetPath)),
      mRecordPath(TemporaryNames::recordOf(mTargetPath)),
      mURL(std::move(url)),
      mExpectedSha1(std::move(expectedSha1)),
      mWithSha256(sha256),
      mLargest(largest),
      mBudget(host::folderOf(mPartialPath), reserve),
      mSha1(Digest::Kind::SHA1),
      mSha256(Digest::Kind::SHA256),
      mHasher([this](const char* bytes, size_t length) {
          mSha1.update(bytes, length);
          if (mWithSha256) mSha256.update(bytes, length);
          return true;
      }) {}

void PartialFile::decodeInto(const std::string& path, unsigned long long reserve,
                             std::optional<unsigned long long> expectedSize, const std::string& patchSource) {
    mDecode = patchSource.empty() ? StreamedDecode::lzma(path, reserve, expectedSize)
                                  : StreamedDecode::patch(path, reserve, patchSource);
}

bool PartialFile::open(bool allowResume) {
    mFault = Fault::None;
    mReason.clear();
    // With the file still open from the last attempt, the digests and decoder already cover
    // mWritten bytes, so nothing is read again.
    if (allowResume && mFile.isOpen() && resumable()) {
        mResumeFrom = mWritten;
        return true;
    }
    if (allowResume && !mFile.isOpen() && resumeFromEarlierRun()) return true;
    // Also clears what a failed resumeFromEarlierRun() may have fed into the digests and decoder.
    forget();
    // Whatever is at the name goes, a folder with what it holds as well.
    host::removeItem(mPartialPath);
    if (mFile.create(mPartialPath)) return true;
    return fail(Fault::WriteError, mFile.error());
}

bool PartialFile::startOver() {
    forget();
    if (!mFile.truncate()) return fail(Fault::WriteError, mFile.error());
    return true;
}

void PartialFile::keepValidator(const std::string& validator) {
    ResumeRecord record{mURL, mExpectedSha1, validator};
    if (validator.empty() || !record.writable()) return;
    // The validator is adopted only after the record is written, so on fresh bytes a failed write
    // leaves resumable() false.
    if (host::writeFileDurably(mRecordPath, record.text())) mValidator = validator;
}

bool PartialFile::write(const char* bytes, size_t length) {
    if (!mFile.write(bytes, length)) return fail(mFile.diskFull() ? Fault::DiskFull : Fault::WriteError, mFile.error());
    if (!mBudget.spend(length)) return fail(Fault::DiskFull, "the disk's free space fell under its reserve");
    mHasher.feed(bytes, length);
    mWritten += length;
    // Only a lack of space for the decoded file stops the download; after any other decoding
    // failure the bytes are still kept and hashed.
    if (mDecode && !mDecode->feed(bytes, length) && mDecode->outOfSpace())
        return fail(Fault::NoRoomToUnpack, "not enough free disk space to unpack the download");
    return true;
}

bool PartialFile::flush() {
    if (mFile.flush()) return true;
    return fail(mFile.diskFull() ? Fault::DiskFull : Fault::WriteError, mFile.error());
}

bool PartialFile::complete(std::string& sha1, std::string& sha256) {
    // Pieces may still be queued, and final() must cover them all.
    mHasher.drain();
    sha1 = mSha1.final();
    sha256 = mWithSha256 ? mSha256.final() : "";
    bool closed = mFile.close();
    mValidator.clear();
    removeRecord();
    if (!closed || !host::renamePath(mPartialPath, mTargetPath)) {
        mReason = "cannot move the downloaded file into place";
        return false;
    }
    return true;
}

// The digests and decoder keep their state here; the next open() resets them.
void PartialFile::discard() {
    mFile.close();
    host::removeItem(mPartialPath);
    removeRecord();
    mValidator.clear();
    mWritten = 0;
}

DecodedFile PartialFile::decoded() {
    if (!mDecode) return {};
    DecodedFile decoded = mDecode->finish();
    if (!decoded.whole) mDecode->discard();
    return decoded;
}

void PartialFile::discardDecoded() {
    if (mDecode) mDecode->discard();
}

bool PartialFile::fail(Fault fault, const std::string& reason) {
    mFault = fault;
    mReason = reason;
    return false;
}

void PartialFile::forget() {
    if (mDecode) mDecode->restart();
    removeRecord();
    mValidator.clear();
    mResumeFrom = 0;
    mWritten = 0;
    // Draining comes before the resets, or queued old pieces would be hashed into the fresh
    // digests.
    mHasher.drain();
    mSha1.reset();
    mSha256.reset();
    mBudget.reset();
}

// The partial file and record an earlier run left, when they are for this
// URL and SHA-1; they are removed otherwise.
bool PartialFile::resumeFromEarlierRun() {
    std::optional<ResumeRecord> record = ResumeRecord::read(mRecordPath);
    if (!record || record->url != mURL || record->sha1 != mExpectedSha1) return false;
    if (!mFile.append(mPartialPath)) return false;
    // Larger than the file can be: discarded without a byte read.
    unsigned long long size = mFile.size();
    // With mLargest 4000, a file of 5000 bytes is refused here before hashExisting() runs.
    if (size == 0 || size > mLargest || !hashExisting(size)) {
        mFile.close();
        return false;
    }
    mValidator = record->validator;
    mWritten = size;
    mResumeFrom = size;
    return true;
}

// Rebuilds the digests and decoder from the file on the calling thread, which may touch the
// digests because the hasher was drained first. For a size of 150000, full reads give 65536, 65536
// and 18928 bytes. A file that ends early or has grown past size makes the totals differ, and the
// resume is refused.
bool PartialFile::hashExisting(unsigned long long size) {
    mHasher.drain();
    mSha1.reset();
    mSha256.reset();
    if (mDecode) mDecode->restart();
    host::SafeFile file = host::SafeFile::open(mPartialPath, host::SafeFile::Mode::Read);
    if (!file.isOpen()) return false;
    std::vector<char> buffer(1 << 16);
    unsigned long long read = 0;
    while (read < size) {
        const long long got = file.read(buffer.data(), buffer.size());
        if (got < 0) return false;
        if (got == 0) break;
        const size_t length = static_cast<size_t>(got);
        read += length;
        mSha1.update(buffer.data(), length);
        if (mDecode) mDecode->feed(buffer.data(), length);
        if (mWithSha256) mSha256.update(buffer.data(), length);
    }
    return read == size;
}

// Whatever is at the record's name, a folder or a FIFO as well.
void PartialFile::removeRecord() { host::removeItem(mRecordPath); }
