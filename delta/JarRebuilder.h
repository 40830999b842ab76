#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "delta/JarForm.h"
#include "delta/PatchFormat.h"

// Turns a target form, fed in order as it is decoded, back into its jar:
// the bytes between regions are passed on as they are, each region is
// deflated again at its level (raw deflate of zlib, memory level 8, the
// default strategy, one call per region, so the result does not depend on
// how the bytes arrive) or replaced by the deflated bytes of the source
// region it names. The jar's bytes go to the sink in order. One thread;
// failure by result (a sink that answered false, zlib failing).
class JarRebuilder {
public:
    using Sink = std::function<bool(const char* bytes, size_t length)>;

    // The source form must outlive the rebuilder.
    JarRebuilder(std::vector<PatchRegion> regions, const JarForm& source, Sink sink);

    bool feed(const char* bytes, size_t length);
    // Whether every region is complete after formSize bytes in all.
    bool finish(uint64_t formSize);

private:
    bool closeRegions();
    bool closeRegion();

    std::vector<PatchRegion> mRegions;
    const JarForm& mSource;
    Sink mSink;
    size_t mNext = 0;        // the region at or after mPosition
    uint64_t mPosition = 0;  // form bytes fed so far
    std::string mPlain;      // the current region's bytes, when it is deflated
    std::string mDeflated;
};
