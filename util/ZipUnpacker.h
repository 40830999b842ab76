#pragma once

class File;
class LogFile;
class Platform;

// Extracts zip archives below a destination directory, streaming.
class ZipUnpacker {
public:
    // Extracts every entry in archive order, creating the folders on each
    // entry's path. Writes only inside destination: entries with a ".."
    // component are skipped, absolute names stay below destination, and a
    // symbolic link already on an entry's path inside destination is
    // replaced by a real folder or file (never followed, its target never
    // touched). Link entries of the archive are skipped with a log line. A
    // file appears at its name only complete and with a matching checksum;
    // until then what was there stays. Nothing is written when the archive's
    // own directory disagrees with its end record ("Damaged archive: ..."),
    // or when the sizes its entries declare do not fit the destination's
    // disk with a reserve left free (DiskBudget); an entry whose data goes
    // past its declared size is damaged. A file takes the permission bits
    // the archive lists for it, within keptMode(); one without listed bits
    // keeps those of the file it replaces (else the default). The outcome is written to the log;
    // the result is true exactly when "Unpack successful" was logged, and
    // every false follows a log line saying why. platform is not consulted.
    static bool unpackFile(const File& archive, const File& destination, Platform* platform,
                           LogFile& log);
    // Reads every entry's data through and checks its size and checksum
    // against the archive's directory without writing anything; true when
    // the whole archive is readable. Logs why when it is not.
    static bool verifyArchive(const File& archive, LogFile& log);
    // The permission bits an extracted file may have for the listed ones:
    // never set-user-ID, set-group-ID, sticky or writable by group or
    // others (at most 0755), always readable by its owner.
    static unsigned keptMode(unsigned listed);
};
