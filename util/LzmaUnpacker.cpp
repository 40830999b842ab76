#include "util/LzmaUnpacker.h"

#include <cstdio>
#include <memory>
#include <ostream>
#include <vector>

#include "util/File.h"
#include "util/LogFile.h"
#include "util/LzmaStreamDecoder.h"

namespace {

constexpr size_t kBufferSize = 1 << 16;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using CFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

bool LzmaUnpacker::unpackFile(const File& source, const File& destination, LogFile& log) {
    log << "Unpack " << source.getPath() << std::endl;

    CFile in(std::fopen(source.getNativePath().c_str(), "rb"));
    if (!in) {
        log << "Unable to open: " << source.getPath() << std::endl;
        return false;
    }
    LzmaStreamDecoder decoder(destination.getNativePath());
    if (decoder.status() == LzmaStreamDecoder::Status::OpenError) {
        log << "Unable to open: " << destination.getPath() << std::endl;
        return false;
    }

    std::vector<char> buffer(kBufferSize);
    for (;;) {
        const size_t count = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (std::ferror(in.get())) {
            log << "Can not read input file" << std::endl;
            return false;
        }
        if (count == 0 || !decoder.feed(buffer.data(), count)) break;
        if (decoder.status() == LzmaStreamDecoder::Status::Finished) break;
    }
    const bool finished = decoder.finish();
    log << LzmaStreamDecoder::describe(decoder.status()) << std::endl;
    return finished;
}
