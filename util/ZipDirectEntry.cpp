/*
 * Streams one entry's bytes out of its archive, copying stored data and inflating deflated data.
 * The constructor moves the file to the first data byte; read() then hands out blocks, and
 * produced() adds each to the running size and checksum that close() compares with the
 * directory's. mRemainingInput bounds what is taken from the file, so reading stops at the entry's
 * compressed size. close() belongs after read() has reported the end: before that it returns
 * UNZ_BADZIPFILE.
 */
#include "util/ZipDirectEntry.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>

#include "util/ByteCoding.h"

ZipDirectEntry::ZipDirectEntry(const std::string& archive, const ZipDirectory::Entry& entry)
    : mEntry(entry), mIn(archive, std::ios::binary) {
    mOpen = open();
}

ZipDirectEntry::~ZipDirectEntry() {
    if (mInflating) inflateEnd(&mStream);
}

int ZipDirectEntry::read(std::vector<char>& buffer) {
    if (mEnded) return 0;
    if (mEntry.method == 0) return readStored(buffer);
    mStream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    mStream.avail_out = static_cast<uInt>(buffer.size());
    // Goes on until at least one byte came out: inflate may take input without producing output,
    // and a 0 returned then would look like the end of the entry.
    while (mStream.avail_out == buffer.size()) {
        if (mStream.avail_in == 0 && !fillInput()) return UNZ_ERRNO;
        int result = inflate(&mStream, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            mEnded = true;
            break;
        }
        if (result == Z_BUF_ERROR && mRemainingInput == 0 && mStream.avail_in == 0)
            return UNZ_BADZIPFILE;  // the data ends before the stream does
        // A positive code such as Z_NEED_DICT must not be returned as it is, since callers would
        // take it for a byte count.
        if (result != Z_OK && result != Z_BUF_ERROR) return result < 0 ? result : UNZ_BADZIPFILE;
    }
    return produced(buffer, buffer.size() - mStream.avail_out);
}

int ZipDirectEntry::close() {
    if (!mOpen) return UNZ_OK;
    mOpen = false;
    if (!mEnded || mWritten != mEntry.uncompressedSize) return UNZ_BADZIPFILE;
    return mCrc == mEntry.crc ? UNZ_OK : UNZ_CRCERROR;
}

bool ZipDirectEntry::open() {
    if (!mIn || (mEntry.flags & 1) != 0) return false;  // encrypted
    if (mEntry.method != 0 && mEntry.method != Z_DEFLATED) return false;
    char header[kLocalHeaderSize];
    mIn.seekg(static_cast<std::streamoff>(mEntry.localHeaderOffset));
    if (!mIn.read(header, sizeof header) || std::memcmp(header, "PK\x03\x04", 4) != 0) return false;
    // The local header has its own name and extra lengths, which may differ from the directory's.
    // With 5 and 20 the data starts 30 + 25 = 55 bytes after the header's start.
    mIn.seekg(static_cast<std::streamoff>(ByteCoding::le16(header + 26) + ByteCoding::le16(header + 28)),
              std::ios::cur);
    if (!mIn) return false;
    mRemainingInput = mEntry.compressedSize;
    mInput.resize(kInputSize);
    if (mEntry.method == 0) {
        // An empty entry is at its end before the first read, so close() accepts it.
        mEnded = mRemainingInput == 0;
        return true;
    }
    // Negative window bits mean raw deflate data, without the zlib header and trailer, as zip
    // archives store it.
    mInflating = inflateInit2(&mStream, -MAX_WBITS) == Z_OK;
    return mInflating;
}

bool ZipDirectEntry::fillInput() {
    if (mRemainingInput == 0) {
        mStream.next_in = nullptr;
        return true;  // inflate says whether the stream is complete
    }
    const size_t size = static_cast<size_t>(std::min<uint64_t>(kInputSize, mRemainingInput));
    if (!mIn.read(mInput.data(), static_cast<std::streamsize>(size))) return false;
    mRemainingInput -= size;
    mStream.next_in = reinterpret_cast<Bytef*>(mInput.data());
    mStream.avail_in = static_cast<uInt>(size);
    return true;
}

int ZipDirectEntry::readStored(std::vector<char>& buffer) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(buffer.size(), mRemainingInput));
    if (!mIn.read(buffer.data(), static_cast<std::streamsize>(size))) return UNZ_ERRNO;
    mRemainingInput -= size;
    mEnded = mRemainingInput == 0;
    return produced(buffer, size);
}

int ZipDirectEntry::produced(const std::vector<char>& buffer, size_t count) {
    mWritten += count;
    // Fails with the first block past the declared size instead of waiting for close().
    if (mWritten > mEntry.uncompressedSize) return UNZ_BADZIPFILE;
    mCrc = static_cast<uint32_t>(crc32(mCrc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(count)));
    return static_cast<int>(count);
}
