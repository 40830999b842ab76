/*
 * Turns the form of a target jar back into the jar while the form arrives in pieces of any size.
 * Bytes outside the regions go straight to the sink; a region's bytes are gathered and deflated
 * again, or dropped when the source jar already holds the deflated data. mPosition counts the form
 * bytes taken and mNext is the first region not yet closed, so regions must come in order of
 * formOffset. Call feed until the form ends, then finish.
 */
#include "delta/JarRebuilder.h"

#include <algorithm>
#include <utility>

JarRebuilder::JarRebuilder(std::vector<PatchRegion> regions, const JarForm& source, Sink sink)
    : mRegions(std::move(regions)), mSource(source), mSink(std::move(sink)) {}

bool JarRebuilder::closeRegion() {
    // mNext moves on before the sink is tried, so after a failure the rebuild cannot be resumed.
    const PatchRegion& region = mRegions[mNext++];
    if (region.origin >= 0) {
        // origin has to be an index into the regions of this very source form.
        const JarForm::Region& origin = mSource.regions()[static_cast<size_t>(region.origin)];
        return mSink(mSource.jar().data() + origin.jarOffset, origin.deflatedLength);
    }
    const bool deflated = JarForm::deflate(mPlain.data(), mPlain.size(), region.level, mDeflated);
    mPlain.clear();
    return deflated && mSink(mDeflated.data(), mDeflated.size());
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
            // Stops at the region's end. With a region at 100 of length 50, a first piece of 200
            // bytes is split into 100 for the sink, 50 for the region and 50 for the sink.
            take = static_cast<size_t>(std::min<uint64_t>(length, region.formOffset + region.length - mPosition));
            if (region.origin < 0) mPlain.append(bytes, take);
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
