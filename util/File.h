#pragma once

#include <iostream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "host/SafeFile.h"

class File;
class SafeFileBuffer;
class LogFile;

// Normalises a path: backslashes become "/", trailing "/" are removed, and
// with stripLeadingSlashes also the leading ones. Nothing else changes.
std::string sanitizeFilePath(const std::string& path, bool stripLeadingSlashes);
// The directory's path, "/" and the name (when it is not empty), normalised.
std::string createPathFromFileAndPath(const File& directory, const std::string& name);

// The search patterns the system uses with File::findFiles.
namespace FindFilesPatterns {
extern const std::string mFilesSuffixedWith_tmp;  // "self ENDSWITH '_tmp'"
extern const std::string mFilesContainingTmp;     // "self LIKE '*tmp*'"
extern const std::string mAllFiles;               // "self LIKE '*'"
}  // namespace FindFilesPatterns

// A normalised path on disk with an optional file stream that it owns. The
// stream opens only under the host layer's rule (host/SafeFile.h): never
// through a link, never on anything but a regular file. Queries answer false
// and mutations report false when the file system refuses; nothing throws. A File is used by one thread at a time; copies
// never share a stream.
class File {
public:
    enum FileSearchType { FILES_AND_DIRECTORIES = 0, DIRECTORIES_ONLY = 1, FILES_ONLY = 2 };

    explicit File(const std::string& path);
    // The name is normalised, then joined to the directory.
    File(const File& directory, const std::string& name);
    // Same path, new closed stream.
    File(const File& other);
    // Replaces the path only; this File's stream stays as it is.
    File& operator=(const File& other);
    ~File();

    const std::string& getPath() const;
    std::string getNativePath() const;
    std::iostream& stream();
    bool isFileOpen() const;

    // Opens the regular file at the path, for writing (std::ios::out) made
    // when missing and emptied unless std::ios::app is given. False (nothing
    // opened) when a directory is at the path; true otherwise, whether or not
    // the open succeeded: test isFileOpen() and openStatus() afterwards.
    bool openFile(std::ios_base::openmode mode);
    // For writing: as openFile(), but a new file takes the place of a link
    // (the link itself goes, never what it points to), FIFO, device or
    // socket at the path.
    bool openNewFile(std::ios_base::openmode mode);
    // Why the last open left the stream closed; Ok while it is open.
    host::SafeFile::Status openStatus() const { return mOpenStatus; }
    // Both do nothing when no file is open.
    void write(const char* data, unsigned long size);
    void flush();
    void close();

    // Inserts into the stream's output side; the building block of the log.
    template <typename T>
    std::ostream& operator<<(const T& value) {
        mStream << value;
        return mStream;
    }

    // Symbolic links are followed.
    bool exist() const;
    bool isDirectory() const;
    bool isFile() const;
    bool isWriteable() const;

    bool mkDir() const;
    // Creates all missing parents; true when the directory exists afterwards.
    bool mkDirs() const;
    // Removes a file, or a directory with everything below it. Never follows
    // a symbolic link: removing a link removes only the link.
    bool remove() const;
    // Refuses an existing destination; works across file systems.
    bool move(const std::string& destination) const;
    // Renames this path over destination in one atomic step, replacing a
    // file there; within one file system only.
    bool replace(const std::string& destination) const;
    // Mode 0755.
    void setExecutableFlag() const;
    // Creates the directory when missing, then returns its full path with "~"
    // expanded, the path standardised and symbolic links resolved; the path
    // unchanged when that fails.
    std::string createDirectoryAndGetFullPath() const;

    // Appends matches below this path (never clears out).
    void findFiles(FileSearchType type, const std::string& pattern, bool recursive,
                   std::vector<File>& out) const;
    void findFiles(FileSearchType type, const std::string& pattern, bool recursive,
                   std::vector<File>& out, const std::string& directory) const;

    // 40 lower-case hex digits, or "" when the path is not a regular file
    // (a link is not followed) or cannot be read.
    std::string getSHA1();

    // Starts this file as a child process; false, after two log lines, when
    // it cannot be started.
    bool launchApplication(const std::list<std::string>& arguments,
                           const std::string& workingDirectory, bool waitForExit,
                           LogFile& log) const;

private:
    bool open(std::ios_base::openmode mode, bool replacing);

    std::string mPath;
    // Declared before the stream that uses it, so that it outlives it.
    std::unique_ptr<SafeFileBuffer> mBuffer;
    std::iostream mStream{nullptr};
    host::SafeFile::Status mOpenStatus = host::SafeFile::Status::Missing;
};
