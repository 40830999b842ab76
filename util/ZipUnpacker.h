#pragma once

class File;
class LogFile;
class Platform;

// Extracts zip archives below a destination directory, streaming.
class ZipUnpacker {
public:
    // Extracts every entry in archive order; entries with a ".." component
    // are skipped and absolute names stay below destination. The outcome is
    // written to the log; the result is true exactly when "Unpack successful"
    // was logged. platform is not consulted.
    static bool unpackFile(const File& archive, const File& destination, Platform* platform,
                           LogFile& log);
    // Reads every entry's data through and checks its checksum without
    // writing anything; true when the whole archive is readable. Logs why
    // when it is not.
    static bool verifyArchive(const File& archive, LogFile& log);
};
