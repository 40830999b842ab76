#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/OutputFile.h"
#include "util/DiskBudget.h"
#include "util/SHA1.h"
#include "util/StreamDecoder.h"

// Decodes one LZMA-alone stream fed in chunks as its bytes arrive, writing
// the plain bytes to a file at the path it is given (made anew when the
// decoder is made or restarted, never through a symbolic link at the path:
// a link there is removed, never what it points to; nothing else is
// written). Feed
// every byte in order with feed(), then call finish() once the input has
// ended: only a finish() that answers true means the stream ended properly
// and the whole file is on disk. The file stays at its path whatever the
// outcome, until discard() removes it; the decoder never moves it. Each
// plain byte is hashed as it is written (sha1()).
//
// Judged as xz -t judges: the stream ends properly only at liblzma's end of
// stream (the end marker, or the declared size with the coder's state at
// its end); a stream cut short, a declared size that is too small or too
// large, and any byte after the end are damage (DataError).
//
// Bounded: the header is judged before anything else (properties below 225,
// a dictionary of 2^n or 2^n + 2^(n-1) bytes, a declared size under
// 256 GiB), so that bytes that are not LZMA at all are refused as such
// (UnsupportedProperties) and never taken for a large file; a dictionary of more than 64 MiB is
// refused before it is allocated; a declared size more than the format can
// make of the expected input size (when one is set) is damage; a declared
// size that does not fit the free space minus the reserve is refused
// (NoSpace) before anything is written, and an unknown size ends at the
// free space minus the reserve.
//
// Not thread-safe: call it from one thread at a time (any thread). Failure
// is reported by results and status(); nothing throws. Once failed, it stays
// failed until restart().
class LzmaStreamDecoder : public StreamDecoder {
public:
    enum class Status {
        Decoding,               // more input is expected
        Finished,               // the stream ended (liblzma's end of stream)
        DataError,              // damaged, truncated, too short or too long a stream
        MemoryError,            // dictionary over the limit, or no memory
        UnsupportedProperties,  // not an LZMA-alone header: properties, dictionary or size out of range
        InputTooShort,          // the input ended within the 13-byte header
        OpenError,              // the output file could not be created
        WriteError,             // the output file could not be written
        NoSpace,                // the output would leave less than the reserve free
    };

    explicit LzmaStreamDecoder(std::string outputPath,
                               uint64_t reserve = DiskBudget::kDefaultReserve);
    ~LzmaStreamDecoder() override;
    LzmaStreamDecoder(const LzmaStreamDecoder&) = delete;
    LzmaStreamDecoder& operator=(const LzmaStreamDecoder&) = delete;

    // The size of the whole compressed file, when known beforehand (the
    // manifest's): a header declaring more than it can hold is damage.
    void setExpectedInputSize(std::optional<uint64_t> size);
    // Decodes the next size bytes of the stream. False once the decoder has
    // failed (status() says why); true while decoding or after the end.
    bool feed(const void* data, size_t size) override;
    // The input has ended: true when the stream ended properly and the
    // output file was written and closed. A second call answers the same.
    bool finish() override;
    // Starts over with an empty output file and a fresh decoder, for input
    // fed again from its first byte. False when the file cannot be created.
    bool restart() override;
    // Closes and removes the output file (after a failure, or when the
    // input proved to be the wrong one). feed() and finish() then answer
    // false until restart().
    void discard() override;

    Status status() const { return mStatus; }
    bool outOfSpace() const override { return mStatus == Status::NoSpace; }
    const std::string& sha1() const override { return mSha1; }
    const std::string& sha256() const override { return mNoSha256; }
    // Whether the header is complete and declares the plain size, which
    // declaredSize() then gives.
    bool sizeKnown() const;
    uint64_t declaredSize() const { return mDeclaredSize; }
    // Plain bytes written so far.
    uint64_t written() const { return mWritten; }
    const std::string& outputPath() const { return mOutputPath; }

    // The log line for a status: "Unpack successful", "Data error", "Can not
    // allocate memory", "Can not write output file", ...; the decoder's code
    // in decimal where the line is a number.
    static std::string describe(Status status);

private:
    class Stream;

    bool startDecoding();
    bool decode(const uint8_t* data, size_t size, bool finishing);
    bool fail(Status status);
    bool closeOutput();

    std::string mOutputPath;
    DiskBudget mBudget;
    host::OutputFile mOutput;
    std::unique_ptr<Stream> mStream;
    std::vector<uint8_t> mBuffer;
    std::vector<uint8_t> mHeld;  // the last input bytes, not yet decoded
    uint8_t mHeader[13] = {};
    size_t mHeaderFill = 0;
    uint64_t mDeclaredSize = 0;
    std::optional<uint64_t> mExpectedInputSize;
    uint64_t mWritten = 0;
    SHA1 mDigest;
    std::string mSha1;  // once finished
    const std::string mNoSha256;
    Status mStatus = Status::Decoding;
    bool mClosed = false;
};
