/*
 * Builds archives in two ways: by command lines for zip, python3 and xz, and by direct calls to
 * minizip and liblzma. The command builders put paths through shellQuote and take status 0 from
 * runCommand as success. The LZMA builders in memory fill options from a preset, attach an encoder
 * to a stream, then call lzma_code until the stream ends.
 */
#include "testing/ArchiveBuilders.h"

#include <lzma.h>
#include <minizip/zip.h>

#include <cstring>
#include <memory>
#include <random>

#include "testing/TempDir.h"

namespace testing_support {

namespace {

struct ZipCloser {
    void operator()(void* zip) const { zipClose(zip, nullptr); }
};
using ZipWriter = std::unique_ptr<void, ZipCloser>;

// Owns an encoder's lzma_stream.
class Encoder {
public:
    Encoder() = default;
    // lzma_end also accepts a stream that is still LZMA_STREAM_INIT, so an encoder whose setup
    // failed needs no special case. A copied stream would have its internal state freed twice,
    // hence no copying.
    ~Encoder() { lzma_end(&mStream); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    lzma_stream* get() { return &mStream; }

    // Feeds all of data and returns everything the encoder wrote; empty on error.
    std::string run(const std::string& data) {
        std::string out;
        mStream.next_in = reinterpret_cast<const uint8_t*>(data.data());
        mStream.avail_in = data.size();
        uint8_t buffer[1 << 16];
        for (;;) {
            mStream.next_out = buffer;
            mStream.avail_out = sizeof buffer;
            // All input is already in place, so LZMA_FINISH holds from the first call and each
            // round only drains up to 64 KiB more. If 100 bytes come out, avail_out drops from
            // 65536 to 65436 and the difference is appended.
            lzma_ret ret = lzma_code(&mStream, LZMA_FINISH);
            out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - mStream.avail_out);
            if (ret == LZMA_STREAM_END) return out;
            if (ret != LZMA_OK) return "";
        }
    }

private:
    lzma_stream mStream = LZMA_STREAM_INIT;
};

// The 13-byte header: properties byte and dictionary size from the encoder's
// options, then the size, least significant byte first.
std::string aloneHeader(lzma_options_lzma& options, uint64_t size) {
    lzma_filter filter = {LZMA_FILTER_LZMA1, &options};
    uint8_t properties[5];
    if (lzma_properties_encode(&filter, properties) != LZMA_OK) return "";
    std::string header(reinterpret_cast<const char*>(properties), sizeof properties);
    // A size of 300 (0x12c) gives the bytes 2c 01 and six zeros; UINT64_MAX gives eight ff bytes,
    // the mark for an unknown size.
    for (int i = 0; i < 8; ++i) header += static_cast<char>((size >> (8 * i)) & 0xff);
    return header;
}

}  // namespace

bool zipWithTool(const std::string& folder, const std::string& archive,
                 const std::vector<std::string>& members, const std::string& options) {
    // The cd comes first, so a relative archive path is resolved inside folder, and && stops zip
    // from running elsewhere when cd fails. options stays unquoted so that the shell splits it
    // into separate flags.
    std::string command = "cd " + shellQuote(folder) + " && zip -q -X " +
                          (options.empty() ? "" : options + " ") + shellQuote(archive);
    for (const std::string& member : members) command += " " + shellQuote(member);
    return runCommand(command) == 0;
}

bool zipTreeWithTool(const std::string& folder, const std::string& archive) {
    return runCommand("cd " + shellQuote(folder) + " && zip -q -r -X " + shellQuote(archive) +
                      " .") == 0;
}

bool writeZip(const std::string& archive, const std::vector<ZipEntry>& entries) {
    ZipWriter zip(zipOpen64(archive.c_str(), APPEND_STATUS_CREATE));
    if (!zip) return false;
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info;
        std::memset(&info, 0, sizeof info);
        // "Made by" unix (3) with zip version 2.0, the zip tool's choice.
        const uLong madeBy = entry.unixMode != 0 ? (3u << 8) | 20u : 0u;
        // Mode 0120777 is 0xa1ff, so the attributes become 0xa1ff0000.
        info.external_fa = static_cast<uLong>(entry.unixMode) << 16;
        if (zipOpenNewFileInZip4_64(zip.get(), entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                    nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                    DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0,
                                    0) != ZIP_OK)
            return false;
        if (!entry.data.empty() &&
            zipWriteInFileInZip(zip.get(), entry.data.data(),
                                static_cast<unsigned>(entry.data.size())) != ZIP_OK)
            return false;
        if (zipCloseFileInZip(zip.get()) != ZIP_OK) return false;
    }
    // zipClose writes the central directory, so its result decides whether the archive is
    // complete. release() comes first to keep ZipCloser, which serves the early returns, from
    // closing the handle again.
    return zipClose(zip.release(), nullptr) == ZIP_OK;
}

bool zipWithPython(const std::string& folder, const std::string& archive,
                   const std::vector<std::string>& members, PythonZipForm form) {
    // Writing to stdout through a pipe makes the output non-seekable, so
    // zipfile streams: sizes and checksums follow each entry's data.
    static const char* const kScript = R"(
import shutil, sys, zipfile
to_pipe, zip64, stored, zip64_sizes = (arg == "1" for arg in sys.argv[1:5])
if zip64_sizes:
    zipfile.ZIP64_LIMIT = 1 << 16
out = sys.stdout.buffer if to_pipe else open(sys.argv[5], "wb")
method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
with zipfile.ZipFile(out, "w") as archive:
    for name in sys.argv[6:]:
        info = zipfile.ZipInfo.from_file(name, name)
        info.compress_type = method
        with open(name, "rb") as source, archive.open(info, "w", force_zip64=zip64) as entry:
            shutil.copyfileobj(source, entry, 1 << 20)
)";
    std::string command = "cd " + shellQuote(folder) + " && python3 -c " + shellQuote(kScript);
    // With -c, sys.argv[0] is "-c" itself, so these flags land in argv[1] to argv[4] and must keep
    // the order of the script's unpacking. The archive path follows as argv[5] even when piping,
    // where the script ignores it, so that members still start at argv[6].
    for (bool flag : {form.toPipe, form.zip64, form.stored, form.zip64Sizes}) command += flag ? " 1" : " 0";
    command += " " + shellQuote(archive);
    for (const std::string& member : members) command += " " + shellQuote(member);
    if (form.toPipe) command += " | cat > " + shellQuote(archive);
    // Without pipefail the pipeline would report cat's status and hide a failed python3.
    return runCommand("bash -o pipefail -c " + shellQuote(command)) == 0;
}

bool lzmaWithTool(const std::string& input, const std::string& output) {
    return runCommand("xz --format=lzma -c " + shellQuote(input) + " > " + shellQuote(output)) ==
           0;
}

std::string lzmaAlone(const std::string& data, LzmaForm form) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 1)) return "";
    Encoder encoder;

    if (form == LzmaForm::UnknownSizeWithEndMarker) {
        if (lzma_alone_encoder(encoder.get(), &options) != LZMA_OK) return "";
        return encoder.run(data);
    }

    // The raw encoder without its end-marker flag stops right after the
    // last byte, as encoders that write the size do.
    options.ext_flags = 0;
    // LZMA_VLI_UNKNOWN ends the filter list. Raw output has no header, so aloneHeader supplies one
    // from the same options.
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_encoder(encoder.get(), filters) != LZMA_OK) return "";
    std::string body = encoder.run(data);
    if (body.empty()) return "";
    uint64_t size = form == LzmaForm::KnownSize ? data.size() : UINT64_MAX;
    std::string header = aloneHeader(options, size);
    return header.empty() ? "" : header + body;
}

std::string lzmaAloneOfZeros(uint64_t size) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 0)) return "";
    Encoder encoder;
    if (lzma_alone_encoder(encoder.get(), &options) != LZMA_OK) return "";
    static const uint8_t kZeros[1 << 16] = {};
    uint8_t buffer[1 << 16];
    std::string out;
    lzma_stream* stream = encoder.get();
    for (;;) {
        if (stream->avail_in == 0 && size > 0) {
            stream->next_in = kZeros;
            stream->avail_in = size < sizeof kZeros ? static_cast<size_t>(size) : sizeof kZeros;
            size -= stream->avail_in;
        }
        stream->next_out = buffer;
        stream->avail_out = sizeof buffer;
        // size counts bytes not yet handed over: 100000 goes in as 65536 and then 34464, after
        // which it is 0 and the action changes to LZMA_FINISH. No refill happens at size 0, so the
        // input stays untouched, as liblzma requires once finishing has begun.
        lzma_ret ret = lzma_code(stream, size == 0 ? LZMA_FINISH : LZMA_RUN);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - stream->avail_out);
        if (ret == LZMA_STREAM_END) return out;
        if (ret != LZMA_OK) return "";
    }
}

std::string compressibleBytes(size_t size, unsigned seed) {
    static const char* const kWords[] = {"class ", "return ", "java/lang/", "Object", "(I)V",
                                         "\x01\x02", "init", "\xca\xfe\xba\xbe", "String;", "get"};
    std::mt19937 random(seed);
    std::string bytes;
    // The longest word has 10 bytes, so the loop overshoots by at most 9 and the buffer need not
    // grow again; resize() then cuts the excess.
    bytes.reserve(size + 16);
    while (bytes.size() < size) {
        if (random() % 4 == 0)
            bytes += static_cast<char>(random() & 0xff);
        else
            bytes += kWords[random() % (sizeof kWords / sizeof kWords[0])];
    }
    bytes.resize(size);
    return bytes;
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // A single quote can't appear inside single quotes, so it closes them, adds an escaped
        // quote and reopens them: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace testing_support
