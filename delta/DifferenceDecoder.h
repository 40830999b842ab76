#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Applies an ovdiff difference stream (see FilePatchFormat: magic, sizes,
// records) to a reference held by the caller, as the stream's decoded bytes
// arrive, handing the new bytes to a sink in order. Every record is bounded
// by the reference and the target size; only the first record may make no
// bytes, so the stream decodes to at most a bound of the target's size.
// Borrows the reference and the sink for its life. One thread; failure by
// result, with outcome() and reason().
class DifferenceDecoder {
public:
    enum class Outcome { Decoding, Done, Damaged, WrongSource, SinkFailed };
    using Sink = std::function<bool(const char* bytes, size_t length)>;

    DifferenceDecoder(const char* reference, uint64_t referenceSize, uint64_t targetSize, Sink sink);

    // Takes the next decoded bytes of the stream. False once failed.
    bool take(const char* bytes, size_t length);
    // Whether the stream has made the whole target.
    bool done() const { return mStage == Stage::Done; }
    Outcome outcome() const { return mOutcome; }
    const std::string& reason() const { return mReason; }

private:
    enum class Stage { Header, Control, Add, Copy, Done };

    bool readControl(const char*& bytes, size_t& length);
    bool endRecord();
    bool emit(const char* bytes, size_t length);
    bool fail(Outcome outcome, const std::string& reason);

    const unsigned char* mReference;
    uint64_t mReferenceSize;
    uint64_t mTargetSize;
    Sink mSink;
    Stage mStage = Stage::Header;
    std::string mPending;  // header or control bytes not yet whole
    uint64_t mAddLeft = 0;
    uint64_t mCopyLeft = 0;
    int64_t mSeek = 0;
    uint64_t mReadAt = 0;  // the read position in the reference
    uint64_t mRecords = 0;
    uint64_t mMade = 0;
    std::string mScratch;
    Outcome mOutcome = Outcome::Decoding;
    std::string mReason;
};
