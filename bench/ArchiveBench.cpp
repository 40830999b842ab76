// Runs one of this system's archive and hashing operations on a file, for
// bench/archive_bench.sh to time against the standard tools:
//   archive_bench sha1 FILE [portable] [STREAM_BUFFER_BYTES]
//   archive_bench lzma SOURCE DESTINATION LOG
//   archive_bench zip ARCHIVE DESTINATION LOG
// Exits with 0 on success, 1 on failure, 2 on a wrong command line.

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "util/File.h"
#include "util/LogFile.h"
#include "util/LzmaUnpacker.h"
#include "util/SHA1.h"
#include "util/ZipUnpacker.h"

namespace {

// With a stream buffer size the file is hashed as from_file does it, but
// through a filebuf of that size instead of the library's default.
int hash(const std::string& path, bool portable, size_t streamBuffer) {
    if (!portable && streamBuffer == 0) {
        std::cout << SHA1::from_file(path) << "\n";
        return 0;
    }
    std::vector<char> buffer(streamBuffer);
    std::ifstream stream;
    if (streamBuffer > 0)
        stream.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    stream.open(path, std::ios::binary);
    if (!stream) return 1;
    SHA1 checksum(portable ? SHA1::Engine::Portable : SHA1::Engine::Fastest);
    checksum.update(stream);
    std::cout << checksum.final() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "sha1") {
        bool portable = args.size() >= 3 && args[2] == "portable";
        size_t streamBuffer = args.size() >= 4 ? std::stoul(args[3]) : 0;
        return hash(args[1], portable, streamBuffer);
    }
    if (args.size() == 4 && args[0] == "lzma") {
        LogFile log(args[3], false, false);
        return LzmaUnpacker::unpackFile(File(args[1]), File(args[2]), log) ? 0 : 1;
    }
    if (args.size() == 4 && args[0] == "zip") {
        LogFile log(args[3], false, false);
        return ZipUnpacker::unpackFile(File(args[1]), File(args[2]), nullptr, log) ? 0 : 1;
    }
    std::cerr << "usage: archive_bench sha1 FILE [portable] [STREAM_BUFFER_BYTES]\n"
                 "       archive_bench lzma SOURCE DESTINATION LOG\n"
                 "       archive_bench zip ARCHIVE DESTINATION LOG\n";
    return 2;
}
