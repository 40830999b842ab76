#pragma once

class File;
class LogFile;

// Turns one LZMA-alone file into one plain file, streaming.
class LzmaUnpacker {
public:
    // Creates or truncates destination. Every outcome is one log line; the
    // result is true exactly when "Unpack successful" was logged.
    static bool unpackFile(const File& source, const File& destination, LogFile& log);
};
