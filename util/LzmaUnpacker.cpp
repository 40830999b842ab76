/*
 * Reads the source in chunks of up to 64 KiB and feeds them to an LzmaStreamDecoder, which writes
 * and hashes the output. The source is opened before the decoder is constructed, so a source that
 * cannot be opened returns before the destination is involved. After the loop, finish() decides
 * the result.
 */
#include "util/LzmaUnpacker.h"

#include <cstdio>
#include <memory>
#include <ostream>
#include <vector>

#include "host/SafeFile.h"
#include "util/File.h"
#include "util/LogFile.h"
#include "util/LzmaStreamDecoder.h"

namespace {

constexpr size_t kBufferSize = 1 << 16;


}  // namespace

bool LzmaUnpacker::unpackFile(const File& source, const File& destination, LogFile& log, std::string* sha1) {
    log << "Unpack " << source.getPath() << std::endl;

    // Never through a link, never a FIFO or device.
    host::SafeFile in = host::SafeFile::open(source.getNativePath(), host::SafeFile::Mode::Read);
    if (!in.isOpen()) {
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
        const long long got = in.read(buffer.data(), buffer.size());
        if (got < 0) {
            log << "Can not read input file" << std::endl;
            return false;
        }
        const size_t count = static_cast<size_t>(got);
        // End of input and a failed feed() both leave the loop instead of returning, so finish()
        // still runs and the decoder's status is still logged.
        if (count == 0 || !decoder.feed(buffer.data(), count)) break;
        if (decoder.status() == LzmaStreamDecoder::Status::Finished) break;
    }
    const bool finished = decoder.finish();
    if (finished && sha1 != nullptr) *sha1 = decoder.sha1();
    log << LzmaStreamDecoder::describe(decoder.status()) << std::endl;
    return finished;
}
