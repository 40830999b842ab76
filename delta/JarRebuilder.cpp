#include "delta/JarRebuilder.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

namespace {

constexpr size_t kOutputPiece = 64 * 1024;

}  // namespace

// One region's raw deflate stream, its output handed to the sink a piece
// at a time.
class JarRebuilder::Deflater {
public:
    Deflater(int level, const Sink& sink) : mSink(sink), mOutput(kOutputPiece) {
        mReady = deflateInit2(&mStream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (mReady) deflateEnd(&mStream);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool feed(const char* bytes, size_t length) { return run(bytes, length, Z_NO_FLUSH); }
    bool finish() { return run(nullptr, 0, Z_FINISH); }

private:
    bool run(const char* bytes, size_t length, int flush) {
        if (!mReady) return false;
        mStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
        mStream.avail_in = static_cast<uInt>(length);
        for (;;) {
            mStream.next_out = reinterpret_cast<Bytef*>(mOutput.data());
            mStream.avail_out = static_cast<uInt>(mOutput.size());
            const int result = deflate(&mStream, flush);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return false;
            const size_t produced = mOutput.size() - mStream.avail_out;
            if (produced > 0 && !mSink(mOutput.data(), produced)) return false;
            if (flush == Z_FINISH ? result == Z_STREAM_END : mStream.avail_in == 0 && mStream.avail_out > 0)
                return true;
            if (result == Z_BUF_ERROR && produced == 0) return false;
        }
    }

    const Sink& mSink;
    std::vector<char> mOutput;
    z_stream mStream{};
    bool mReady = false;
};

JarRebuilder::JarRebuilder(std::vector<PatchRegion> regions, const JarForm& source, Sink sink)
    : mRegions(std::move(regions)), mSource(source), mSink(std::move(sink)) {}

JarRebuilder::~JarRebuilder() = default;

bool JarRebuilder::closeRegion() {
    const PatchRegion& region = mRegions[mNext++];
    if (region.origin >= 0) {
        const JarForm::Region& origin = mSource.regions()[static_cast<size_t>(region.origin)];
        return mSink(mSource.jar().data() + origin.jarOffset, origin.deflatedLength);
    }
    // An empty region has had no byte to open its deflater.
    if (!mDeflater) mDeflater = std::make_unique<Deflater>(region.level, mSink);
    const bool finished = mDeflater->finish();
    mDeflater.reset();
    return finished;
}

// Closes the regions that end where the form has arrived (empty ones too).
bool JarRebuilder::closeRegions() {
    // The second test matters when offset plus length wraps: the sum could equal mPosition
    // although the region starts further on.
    while (mNext < mRegions.size() && mRegions[mNext].formOffset + mRegions[mNext].length == mPosition &&
           mRegions[mNext].formOffset <= mPosition) {
        if (!closeRegion()) return false;
    }
    return true;
}

bool JarRebuilder::feed(const char* bytes, size_t length) {
    if (!closeRegions()) return false;
    while (length > 0) {
        size_t take;
        if (mNext < mRegions.size() && mPosition >= mRegions[mNext].formOffset) {
            const PatchRegion& region = mRegions[mNext];
            take = static_cast<size_t>(std::min<uint64_t>(length, region.formOffset + region.length - mPosition));
            if (region.origin < 0) {
                if (!mDeflater) mDeflater = std::make_unique<Deflater>(region.level, mSink);
                if (!mDeflater->feed(bytes, take)) return false;
            }
        } else {
            const uint64_t limit = mNext < mRegions.size() ? mRegions[mNext].formOffset - mPosition : length;
            take = static_cast<size_t>(std::min<uint64_t>(length, limit));
            if (!mSink(bytes, take)) return false;
        }
        mPosition += take;
        bytes += take;
        length -= take;
        if (!closeRegions()) return false;
    }
    return true;
}

bool JarRebuilder::finish(uint64_t formSize) {
    // Closing again matters when nothing was fed: an empty region at offset 0 is still open then,
    // and its deflated form is not empty.
    return closeRegions() && mNext == mRegions.size() && mPosition == formSize;
}
