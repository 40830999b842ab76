#pragma once

#include <string>

class File;
class LogFile;

// Turns one LZMA-alone file into one plain file, streaming through
// LzmaStreamDecoder.
class LzmaUnpacker {
public:
    // Makes destination anew, never through a symbolic link there (the
    // link is removed, never what it points to). Every outcome is one log line; the
    // result is true exactly when "Unpack successful" was logged. A header
    // whose dictionary needs more than 64 MiB (and the decoder's state) is
    // refused with "Can not allocate memory" before anything is decoded.
    // Bounded as LzmaStreamDecoder says: a declared size that does not fit
    // the disk, or an unknown size that reaches the free-space reserve,
    // fails with "Not enough free disk space for the unpacked file"; what
    // was decoded then stays at destination for the caller to remove.
    // sha1, when given, is set to the SHA-1 of the bytes written, taken as
    // they were written, when the result is true.
    static bool unpackFile(const File& source, const File& destination, LogFile& log, std::string* sha1 = nullptr);
};
