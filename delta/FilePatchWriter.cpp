#include "delta/FilePatchWriter.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "delta/SuffixDiff.h"
#include "host/MappedFile.h"
#include "host/OutputFile.h"
#include "util/Digest.h"

namespace {

constexpr size_t kPiece = 256 * 1024;

// One zstd frame written to a file as its input is given, hashed as it is
// written.
class FrameWriter {
public:
    FrameWriter() : mContext(ZSTD_createCCtx(), ZSTD_freeCCtx), mDigest(Digest::Kind::SHA256), mOut(kPiece) {}

    // windowLog and, when not empty, the prefix (borrowed until finish());
    // contentSize < 0 when not known beforehand.
    bool start(const std::string& path, int windowLog, const char* prefix, size_t prefixSize, long long contentSize,
               std::string& error) {
        ZSTD_CCtx* context = mContext.get();
        if (context == nullptr ||
            ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, FilePatchFormat::kLevel)) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1)) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog)) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1)) ||
            (contentSize >= 0 &&
             ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context, static_cast<unsigned long long>(contentSize)))) ||
            (prefixSize > 0 && ZSTD_isError(ZSTD_CCtx_refPrefix(context, prefix, prefixSize)))) {
            error = "zstd cannot be set up";
            return false;
        }
        if (!mFile.create(path)) {
            error = "cannot create " + path + ": " + mFile.error();
            return false;
        }
        mPath = path;
        return true;
    }

    bool add(const char* bytes, size_t size, std::string& error) { return run(bytes, size, ZSTD_e_continue, error); }

    bool finish(FilePatchWriter::Result& result, std::string& error) {
        if (!run(nullptr, 0, ZSTD_e_end, error)) return false;
        if (!mFile.close()) {
            error = "cannot write " + mPath + ": " + mFile.error();
            return false;
        }
        result.patchSize = mWritten;
        result.patchSha256 = mDigest.final();
        return true;
    }

private:
    bool run(const char* bytes, size_t size, ZSTD_EndDirective mode, std::string& error) {
        ZSTD_inBuffer input{bytes, size, 0};
        for (;;) {
            ZSTD_outBuffer output{mOut.data(), mOut.size(), 0};
            const size_t left = ZSTD_compressStream2(mContext.get(), &output, &input, mode);
            if (ZSTD_isError(left)) {
                error = std::string("zstd cannot compress: ") + ZSTD_getErrorName(left);
                return false;
            }
            mDigest.update(mOut.data(), output.pos);
            if (!mFile.write(mOut.data(), output.pos)) {
                error = "cannot write " + mPath + ": " + mFile.error();
                return false;
            }
            mWritten += output.pos;
            if (mode == ZSTD_e_end ? left == 0 : input.pos == input.size) return true;
        }
    }

    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> mContext;
    Digest mDigest;
    host::OutputFile mFile;
    std::string mPath;
    std::vector<char> mOut;
    uint64_t mWritten = 0;
};

bool addWhole(FrameWriter& frame, const host::MappedFile& file, std::string& error) {
    for (uint64_t at = 0; at < file.size(); at += kPiece) {
        const size_t part = static_cast<size_t>(std::min<uint64_t>(kPiece, file.size() - at));
        if (!frame.add(file.data() + at, part, error)) return false;
    }
    return true;
}

}  // namespace

bool FilePatchWriter::write(FilePatchFormat::Method method, const std::string& reference, const std::string& target,
                            const std::string& patchPath, Result& result, std::string& error) {
    using Method = FilePatchFormat::Method;
    host::MappedFile targetFile;
    host::MappedFile referenceFile;
    if (!targetFile.open(target, FilePatchFormat::kMaxFileBytes)) {
        error = targetFile.error();
        return false;
    }
    if (FilePatchFormat::needsReference(method) && !referenceFile.open(reference, FilePatchFormat::kMaxFileBytes)) {
        error = referenceFile.error();
        return false;
    }
    FrameWriter frame;
    const long long targetSize = static_cast<long long>(targetFile.size());
    switch (method) {
    case Method::Zstd:
        if (!frame.start(patchPath, FilePatchFormat::referenceWindowLog(0, targetFile.size()), nullptr, 0, targetSize,
                         error) ||
            !addWhole(frame, targetFile, error))
            return false;
        break;
    case Method::ZstdRef:
        if (!frame.start(patchPath, FilePatchFormat::referenceWindowLog(referenceFile.size(), targetFile.size()),
                         referenceFile.data(), static_cast<size_t>(referenceFile.size()), targetSize, error) ||
            !addWhole(frame, targetFile, error))
            return false;
        break;
    case Method::OvDiff: {
        if (!frame.start(patchPath, FilePatchFormat::kOvDiffWindowLog, nullptr, 0, -1, error)) return false;
        const bool done = SuffixDiff::encode(
            reinterpret_cast<const unsigned char*>(referenceFile.data()), referenceFile.size(),
            reinterpret_cast<const unsigned char*>(targetFile.data()), targetFile.size(),
            [&frame, &error](const char* bytes, size_t length) { return frame.add(bytes, length, error); });
        if (!done) {
            if (error.empty()) error = "no memory for the previous file's suffix array";
            return false;
        }
        break;
    }
    }
    return frame.finish(result, error);
}
