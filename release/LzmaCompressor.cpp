/*
 * Packs and unpacks LZMA-alone files through liblzma. Both directions share one loop, run():
 * compress() sets up an encoder and decompress() a decoder, and the loop reads the file in 1 MiB
 * pieces and hands the output to a sink. Failures come back from the loop as a short reason, to
 * which the callers add the file's path.
 */
#include "release/LzmaCompressor.h"

#include <fstream>
#include <vector>

#include <lzma.h>

namespace {

// Ends the stream's coder when it goes out of scope.
class Stream {
public:
    // The initializer leaves a stream that lzma_end() accepts even if no coder was ever started,
    // so an early return after a failed start needs no special care.
    Stream() : mStream(LZMA_STREAM_INIT) {}
    ~Stream() { lzma_end(&mStream); }
    // A copy would make two destructors end the same coder.
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    lzma_stream* get() { return &mStream; }

private:
    lzma_stream mStream;
};

// Codes without a text of their own keep their number, as in "liblzma error 11". LZMA_BUF_ERROR
// means an early end because run() offers output space on every call, so only input can be
// lacking.
std::string describe(lzma_ret code) {
    switch (code) {
        case LZMA_MEM_ERROR: return "out of memory";
        case LZMA_FORMAT_ERROR: return "not an LZMA-alone file";
        case LZMA_DATA_ERROR: return "damaged data";
        case LZMA_BUF_ERROR: return "the data ends early";
        case LZMA_OPTIONS_ERROR: return "unsupported options";
        case LZMA_MEMLIMIT_ERROR: return "it needs too much memory";
        default: return "liblzma error " + std::to_string(static_cast<int>(code));
    }
}

// Feeds the file through the coder; output goes to sink. The stream's coder
// must be set up.
bool run(lzma_stream* stream, std::ifstream& in, const std::function<bool(const char*, size_t)>& sink,
         const std::function<void(unsigned long long)>& progress, std::string& error) {
    std::vector<char> input(1 << 20);
    std::vector<char> output(1 << 20);
    unsigned long long read = 0;
    lzma_action action = LZMA_RUN;
    stream->next_out = reinterpret_cast<uint8_t*>(output.data());
    stream->avail_out = output.size();
    for (;;) {
        // Input is refilled only once the coder has taken all of it, as next_in points into the
        // same buffer. After LZMA_FINISH nothing more is read; liblzma does not allow new input
        // then.
        if (stream->avail_in == 0 && action == LZMA_RUN) {
            in.read(input.data(), static_cast<std::streamsize>(input.size()));
            std::streamsize got = in.gcount();
            // Only bad() counts as an error: the last, short read also sets the fail bit, which is
            // the normal end of a file.
            if (in.bad()) {
                error = "cannot read the input";
                return false;
            }
            read += static_cast<unsigned long long>(got);
            if (progress) progress(read);
            stream->next_in = reinterpret_cast<const uint8_t*>(input.data());
            stream->avail_in = static_cast<size_t>(got);
            // A file of 2.5 MiB finishes with its third read, which meets the end. One of exactly
            // 1 MiB may fill the first read without meeting it; the second then gets 0 bytes and
            // finishes with no input.
            if (got == 0 || in.eof()) action = LZMA_FINISH;
        }
        lzma_ret code = lzma_code(stream, action);
        // The sink gets full buffers and, at the end of the stream, the rest: 2.5 MiB of output
        // arrives as 1, 1 and 0.5 MiB. Output still buffered when the coder fails is not handed
        // on.
        if (stream->avail_out == 0 || code == LZMA_STREAM_END) {
            size_t produced = output.size() - stream->avail_out;
            if (produced > 0 && !sink(output.data(), produced)) {
                error = "cannot write the output";
                return false;
            }
            stream->next_out = reinterpret_cast<uint8_t*>(output.data());
            stream->avail_out = output.size();
        }
        if (code == LZMA_STREAM_END) return true;
        if (code != LZMA_OK) {
            error = describe(code);
            return false;
        }
    }
}

}  // namespace

// The destination is emptied before the encoder starts, and a failure leaves there what was
// written so far.
bool LzmaCompressor::compress(const std::string& source, const std::string& destination,
                              std::string& error, const std::function<void(unsigned long long)>& progress) {
    std::ifstream in(source, std::ios::binary);
    if (!in.is_open()) {
        error = "cannot read " + source;
        return false;
    }
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        error = "cannot write " + destination;
        return false;
    }
    lzma_options_lzma options;
    // Returns true on failure, unlike most of the calls here.
    if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) {
        error = "liblzma has no default preset";
        return false;
    }
    Stream stream;
    lzma_ret code = lzma_alone_encoder(stream.get(), &options);
    if (code != LZMA_OK) {
        error = "cannot start the LZMA encoder: " + describe(code);
        return false;
    }
    auto write = [&out](const char* data, size_t length) {
        out.write(data, static_cast<std::streamsize>(length));
        return static_cast<bool>(out);
    };
    std::string why;
    if (!run(stream.get(), in, write, progress, why)) {
        error = "cannot compress " + source + ": " + why;
        return false;
    }
    // Closing flushes the stream's last buffered bytes, so a full disk may show only now; the
    // state must be checked after it.
    out.close();
    if (!out) {
        error = "cannot write " + destination;
        return false;
    }
    return true;
}

bool LzmaCompressor::decompress(const std::string& source,
                                const std::function<bool(const char*, size_t)>& sink, std::string& error) {
    std::ifstream in(source, std::ios::binary);
    if (!in.is_open()) {
        error = "cannot read " + source;
        return false;
    }
    Stream stream;
    // The decoders' largest preset dictionary is 64 MiB; allow a little more.
    lzma_ret code = lzma_alone_decoder(stream.get(), 256ULL << 20);
    if (code != LZMA_OK) {
        error = "cannot start the LZMA decoder: " + describe(code);
        return false;
    }
    std::string why;
    // A file that asks for more memory than the limit fails here, when its header is read, and not
    // at the decoder's start. The empty function means no progress reports.
    if (!run(stream.get(), in, sink, {}, why)) {
        error = source + ": " + why;
        return false;
    }
    return true;
}
