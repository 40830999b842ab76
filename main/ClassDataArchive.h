#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/SafeFile.h"
#include "host/SealedMemoryFile.h"

// The class-data archive of the installed launcher.jar for the installed
// runtime: the virtual machine maps the classes it holds instead of loading
// and verifying them again. It lies in the data folder as
// classdata-<jar SHA-1>-<runtime version>-<size>-<CRC-32>.jsa. A start without a
// usable one has the machine write one when it ends, into a file this start
// created (exclusively, no link followed) under a temporary name beside it
// (classdata-<jar SHA-1>-<runtime version>.jsa.tmp) and handed to the
// machine by its open descriptor, so that the machine never opens a name in
// the folder itself. Once whole it is renamed in, by this start or, when the
// machine ended the process itself, by the next one. Later starts use it.
// Every other archive in the folder (another jar or runtime) is removed, so
// there is at most one.
//
// Nothing at the archive's place is trusted: a link, a FIFO or a file that is
// not a whole archive (its size and checksum those its name says) is
// removed, never opened through, with one line; a file is judged by its
// size (at most kMaxBytes) and its first word before the rest is read. The
// machine maps a sealed copy in memory of the bytes checked, never the file,
// so that nothing another process does to the file reaches it. The machine
// then validates the rest (the jar's and its own identity) and may still
// refuse it, which checkUsed() notices.
// Either way the start goes on without it, and a new one is written.
// A runtime that cannot write archives (older than 13, or without a default
// archive of its own) changes nothing; one without a default archive says so
// in one line.
//
// Used by one thread, around one virtual machine. Failures become log lines
// appended to the caller's list; nothing throws.
class ClassDataArchive {
public:
    // The largest archive taken: the launcher's classes make tens of MiB.
    static constexpr unsigned long long kMaxBytes = 512ull << 20;

    // jarHash: the SHA-1 of the launcher.jar the machine runs; runtimeLibrary:
    // the runtime's library the machine is made from. An empty data folder or
    // jar hash leaves the archive out.
    ClassDataArchive(const std::string& dataFolder, const std::string& jarHash,
                     const std::string& javaHome, const std::string& runtimeLibrary);
    ClassDataArchive(const ClassDataArchive&) = delete;
    ClassDataArchive& operator=(const ClassDataArchive&) = delete;

    // Settles the folder (a whole archive left under the temporary name is
    // renamed in, every other archive removed) and returns the machine's
    // options for this start: use the archive, or write one at the end;
    // none when the archive is left out.
    std::vector<std::string> prepare(std::vector<std::string>& lines);
    // Once the machine is made: when it refused the archive it was given,
    // that archive is removed (one line), and the next start writes a new one.
    void checkUsed(std::vector<std::string>& lines);
    // Once the machine is destroyed: the archive it wrote is renamed in (one
    // line). When the Java launcher did not run, what it wrote holds only the
    // machine's own start and is removed.
    void finishWriting(std::vector<std::string>& lines, bool launcherRan);

    // The runtime's version as its "release" file names it
    // (JAVA_RUNTIME_VERSION, else JAVA_VERSION), made safe for a file name;
    // "" when it cannot be read. major is set to its feature version.
    static std::string runtimeVersion(const std::string& javaHome, int& major);

private:
    std::string path(const std::string& name) const;
    // The options that have the machine use the open archive.
    std::vector<std::string> useOptions() const;
    std::string temporaryName() const;
    // What the name of a whole archive says of its bytes.
    struct Whole {
        unsigned long long size = 0;
        uint32_t crc = 0;
    };
    // Whether name is this jar's and runtime's archive; what it says then.
    bool isOwnArchive(const std::string& name, Whole& whole) const;
    std::string nameFor(const Whole& whole) const;
    // Judges the open file as a whole archive (matching expected, when
    // given): its size, then its first word, then its bytes, read once (into
    // copy, sealed when whole, unless it is null). "" when it is whole, else
    // the reason it is not. found: its size and checksum.
    std::string judge(host::SafeFile& file, const Whole* expected, Whole& found,
                      host::SealedMemoryFile* copy) const;
    // Opens the archive at name (no link followed) and judges it.
    std::string openWhole(const std::string& name, const Whole* expected, Whole& found,
                          host::SealedMemoryFile& copy) const;
    // Renames a whole archive left under the temporary name in; its new name,
    // or "" (what was there is removed). The bytes checked go to mCopy.
    std::string adoptWritten(std::vector<std::string>& lines);
    // Renames the open file at the temporary name, judged whole, to the
    // archive's name; the reason when it cannot be.
    std::string renameIn(const host::SafeFile& file, const Whole& whole, std::string& name) const;
    // Whether the temporary name still holds the open file.
    bool isAtTemporaryName(const host::SafeFile& file) const;

    std::string mFolder;  // empty: the archive is left out
    std::string mStem;    // classdata-<jar SHA-1>-<runtime version>
    std::string mMissingBase;  // the base archive a runtime that writes archives lacks
    host::SealedMemoryFile mCopy;  // the archive's bytes given to the machine, open while it maps them
    std::string mArchiveName;
    host::SafeFile mWritten;  // the file this start created for the machine to write, while it may
    bool mWriting = false;
};
