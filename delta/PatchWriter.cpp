/*
 * Turns two jars into one patch file: a header followed by a single zstd frame. Both jars are
 * first brought into their forms, with entries inflated, and each target region is matched to a
 * source region with the same deflated bytes. The source form and its table become the old side,
 * the target's table and form the new side. By one method zstd compresses the new side with the
 * old side as prefix; by the other SuffixDiff first reduces the pair to a difference, which is
 * compressed alone. The header carries the sizes and SHA-1 of both jars.
 */
#include "delta/PatchWriter.h"

#include <zstd.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "delta/FilePatchFormat.h"
#include "delta/JarForm.h"
#include "delta/PatchFormat.h"
#include "delta/SuffixDiff.h"
#include "host/DurableFiles.h"
#include "util/Digest.h"

namespace {

std::string sha1Of(const std::string& bytes) {
    Digest digest(Digest::Kind::SHA1);
    digest.update(bytes);
    return digest.final();
}

// The view points into the form's own copy of the jar, so it holds only while the form lives and
// its jar is unchanged. The map in targetRegions() uses such views as keys.
std::string_view deflatedBytes(const JarForm& form, const JarForm::Region& region) {
    return std::string_view(form.jar()).substr(region.jarOffset, region.deflatedLength);
}

// The target's regions, each taking the source region with the same
// deflated bytes where there is one (the one after the previous taken
// first, so that the origins column stays regular).
std::vector<PatchRegion> targetRegions(const JarForm& source, const JarForm& target, size_t& shared) {
    // A multimap, because several source entries may have the same deflated bytes; find() then
    // gives any one of them.
    std::unordered_multimap<std::string_view, size_t> byBytes;
    for (size_t i = 0; i < source.regions().size(); ++i)
        byBytes.emplace(deflatedBytes(source, source.regions()[i]), i);
    std::vector<PatchRegion> regions;
    long long previous = -1;
    shared = 0;
    for (const JarForm::Region& region : target.regions()) {
        PatchRegion patchRegion;
        patchRegion.formOffset = region.formOffset;
        patchRegion.length = region.length;
        patchRegion.level = region.level;
        const std::string_view bytes = deflatedBytes(target, region);
        // Starts at source region 0, since previous is -1. Suppose entry 7 was edited: target 7
        // tries source 7, finds no match and leaves previous at 6. Target 8 tries source 7 again,
        // fails, and finds source 8 through the map. Target 9 then matches source 9 directly.
        const size_t next = static_cast<size_t>(previous + 1);
        if (next < source.regions().size() && deflatedBytes(source, source.regions()[next]) == bytes) {
            patchRegion.origin = static_cast<long long>(next);
        } else {
            auto found = byBytes.find(bytes);
            if (found != byBytes.end()) patchRegion.origin = static_cast<long long>(found->second);
        }
        // A region without a match keeps its negative default origin, which means that it has to
        // be deflated again. It does not move previous.
        if (patchRegion.origin >= 0) {
            previous = patchRegion.origin;
            ++shared;
        }
        regions.push_back(patchRegion);
    }
    return regions;
}

}  // namespace

bool PatchWriter::write(const std::string& sourceJar, const std::string& targetJar, const std::string& patchPath,
                        int level, Result& result, std::string& error) {
    return write(sourceJar, targetJar, patchPath, level, PatchHeader::kMethodZstdJarForm, result, error);
}

bool PatchWriter::write(const std::string& sourceJar, const std::string& targetJar, const std::string& patchPath,
                        int level, uint8_t method, Result& result, std::string& error) {
    JarForm source;
    JarForm target;
    if (!source.build(sourceJar, JarForm::Purpose::Source, error) ||
        !target.build(targetJar, JarForm::Purpose::Target, error))
        return false;
    const std::vector<PatchRegion> regions = targetRegions(source, target, result.sharedRegions);
    result.targetRegions = regions.size();
    result.sourceFormSize = source.bytes().size();
    result.targetFormSize = target.bytes().size();

    PatchHeader header;
    header.sourceJarSize = source.jar().size();
    header.sourceFormSize = source.bytes().size();
    header.targetJarSize = target.jar().size();
    header.targetFormSize = target.bytes().size();
    header.sourceSha1 = sha1Of(source.jar());
    header.targetSha1 = sha1Of(target.jar());

    // The move may leave the source form's bytes empty, so their size is read into result and
    // header above, and they must not be used below. The regions are untouched and still encode.
    std::string prefix = std::move(source.bytes());
    prefix += PatchTable::encodeSource(source.regions());
    std::string stream = PatchTable::encodeTarget(regions);
    // Taken before the form is appended: it tells the reader where the table ends and the form
    // begins.
    header.targetTableSize = stream.size();
    stream += target.bytes();
    header.method = method;
    // The window has to span prefix and stream together, so that the end of the stream can still
    // refer to the start of the prefix. The limit is checked before the methods part, so it holds
    // for both.
    header.windowLog = static_cast<uint8_t>(PatchHeader::windowLogFor(prefix.size() + stream.size()));
    if (header.windowLog > PatchHeader::kMaxWindowLog) {
        error = "the jars are too large for a patch";
        return false;
    }
    if (method == PatchHeader::kMethodOvDiffJarForm) {
        // The difference of the forms, compressed without a prefix.
        std::string difference;
        // The sink accepts everything, so false can only come from the difference itself.
        if (!SuffixDiff::encode(reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size(),
                                reinterpret_cast<const unsigned char*>(stream.data()), stream.size(),
                                [&difference](const char* bytes, size_t length) {
                                    difference.append(bytes, length);
                                    return true;
                                })) {
            error = "no memory for the source form's suffix array";
            return false;
        }
        stream = std::move(difference);
        // The difference already refers to the source, so no prefix is given to zstd, and the
        // window no longer has to reach back over it. The header's targetTableSize still describes
        // the stream as it is after the difference has been applied.
        prefix.clear();
        header.windowLog = static_cast<uint8_t>(FilePatchFormat::kOvDiffWindowLog);
    }

    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    std::string patch = header.encode();
    const size_t start = patch.size();
    // The frame is written straight behind the header in the same string. ZSTD_compressBound gives
    // the worst case, so the output cannot run out of room.
    patch.resize(start + ZSTD_compressBound(stream.size()));
    size_t compressed = 0;
    // The order matters: parameters and prefix have to be set before ZSTD_compress2. The prefix is
    // referenced, not copied, so it must stay unchanged until the call returns, and it counts for
    // this one frame only. The checksum lets the applier notice altered content.
    if (context == nullptr ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, header.windowLog)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1)) ||
        (!prefix.empty() && ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), prefix.data(), prefix.size()))) ||
        ZSTD_isError(compressed = ZSTD_compress2(context.get(), &patch[start], patch.size() - start, stream.data(),
                                                 stream.size()))) {
        error = "zstd cannot compress the patch";
        return false;
    }
    patch.resize(start + compressed);
    if (!host::writeFileDurably(patchPath, patch)) {
        error = "cannot write " + patchPath;
        return false;
    }
    // Includes the header. It is set last, so after a failure the other fields of result may be
    // filled while this one is not.
    result.patchSize = patch.size();
    return true;
}
