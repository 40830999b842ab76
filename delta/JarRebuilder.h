#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "delta/JarForm.h"
#include "delta/PatchFormat.h"

// Turns a target form, fed in order as it is decoded, back into its jar:
// the bytes between regions are passed on as they are, each region is
// deflated again at its level (raw deflate of zlib, memory level 8, the
// default strategy, as its bytes arrive: zlib's output does not depend on
// how its input is split, so it is JarForm::deflate's) or replaced by the
// deflated bytes of the source region it names. The jar's bytes go to the
// sink in order. Holds no region whole: zlib's state and one piece of its
// output. One thread; failure by result (a sink that answered false, zlib
// failing).
class JarRebuilder {
public:
    using Sink = std::function<bool(const char* bytes, size_t length)>;

    // The source form must outlive the rebuilder.
    JarRebuilder(std::vector<PatchRegion> regions, const JarForm& source, Sink sink);
    ~JarRebuilder();
    JarRebuilder(const JarRebuilder&) = delete;
    JarRebuilder& operator=(const JarRebuilder&) = delete;

    bool feed(const char* bytes, size_t length);
    // Whether every region is complete after formSize bytes in all.
    bool finish(uint64_t formSize);

private:
    class Deflater;

    bool closeRegions();
    bool closeRegion();

    std::vector<PatchRegion> mRegions;
    const JarForm& mSource;
    Sink mSink;
    size_t mNext = 0;        // the region at or after mPosition
    uint64_t mPosition = 0;  // form bytes fed so far
    std::unique_ptr<Deflater> mDeflater;  // the current region's, when it is deflated
};
