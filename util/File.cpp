/*
 * Holds a cleaned path and, while a file is open, a stream whose buffer owns the open file.
 * Questions and changes on the file system pass the path to the host functions; opening goes
 * through host::SafeFile, whose status tells links and other non-regular files apart. The stream
 * is shared by all reading and writing on the object, so opening again or taking the hash first
 * closes what was open. Writing and flushing do nothing while no file is open.
 */
#include "util/File.h"

#include "host/ChildProcess.h"
#include "host/FileManager.h"
#include "host/PathUtilities.h"
#include "host/Predicate.h"
#include "util/LogFile.h"
#include "util/SHA1.h"
#include "util/SafeFileBuffer.h"

// Turns backslashes into slashes and drops slashes at the end, so "a\b\" becomes "a/b". A path of
// slashes alone becomes empty.
std::string sanitizeFilePath(const std::string& path, bool stripLeadingSlashes) {
    std::string result = path;
    for (char& c : result)
        if (c == '\\') c = '/';
    while (!result.empty() && result.back() == '/') result.pop_back();
    if (stripLeadingSlashes) {
        size_t first = result.find_first_not_of('/');
        // The slashes at the end are already gone, so no other character is found only when result
        // is empty, and then nothing is erased.
        result.erase(0, first == std::string::npos ? result.size() : first);
    }
    return result;
}

// An empty name gives the directory's own path.
std::string createPathFromFileAndPath(const File& directory, const std::string& name) {
    std::string path = directory.getPath();
    if (!name.empty()) path += "/" + name;
    return sanitizeFilePath(path, false);
}

namespace FindFilesPatterns {
const std::string mFilesSuffixedWith_tmp = "self ENDSWITH '_tmp'";
const std::string mFilesContainingTmp = "self LIKE '*tmp*'";
const std::string mAllFiles = "self LIKE '*'";
}  // namespace FindFilesPatterns

File::File(const std::string& path) : mPath(sanitizeFilePath(path, false)) {}

File::File(const File& directory, const std::string& name)
    : mPath(createPathFromFileAndPath(directory, sanitizeFilePath(name, false))) {}

// Copies the path alone: the open file stays with other, and the copy starts without one. This is
// what lets findFiles() keep File objects in a vector.
File::File(const File& other) : mPath(other.mPath) {}

File& File::operator=(const File& other) {
    mPath = other.mPath;
    return *this;
}

File::~File() = default;

const std::string& File::getPath() const {
    return mPath;
}

std::string File::getNativePath() const {
    return mPath;
}

std::iostream& File::stream() {
    return mStream;
}

bool File::isFileOpen() const {
    return mBuffer && mBuffer->isOpen();
}

bool File::openFile(std::ios_base::openmode mode) {
    return open(mode, false);
}

bool File::openNewFile(std::ios_base::openmode mode) {
    return open(mode, true);
}

// Returns false only when the path is a directory. Other failures, such as a missing file opened
// for reading, return true with no file open, so callers must also ask isFileOpen(). With
// replacing set, writing to a link or other non-regular file tries to put a new file in its place.
bool File::open(std::ios_base::openmode mode, bool replacing) {
    using host::SafeFile;
    // A second open on an open stream starts over on the path.
    close();
    const bool writing = (mode & (std::ios::out | std::ios::app)) != 0;
    // in alone reads; app appends, whatever else is set; in with out keeps the contents and allows
    // both; out alone, or with trunc, empties the file.
    SafeFile::Mode how = !writing                      ? SafeFile::Mode::Read
                         : (mode & std::ios::app) != 0 ? SafeFile::Mode::Append
                         : (mode & std::ios::in) != 0 && (mode & std::ios::trunc) == 0
                             ? SafeFile::Mode::ReadWrite
                             : SafeFile::Mode::Truncate;
    SafeFile file = SafeFile::open(mPath, how);
    // The first open reports a missing file instead of making one, so only writing goes on to
    // create it.
    if (writing && file.status() == SafeFile::Status::Missing) file = SafeFile::create(mPath);
    if (writing && replacing &&
        (file.status() == SafeFile::Status::Link || file.status() == SafeFile::Status::NotRegular))
        file = SafeFile::replace(mPath);
    // Taken after the attempts to create or replace, so it tells how the last one ended.
    mOpenStatus = file.status();
    // Only a real directory says no; a link to one is a link.
    if (mOpenStatus == SafeFile::Status::NotRegular && isDirectory()) return false;
    if (!file.isOpen()) return true;
    mBuffer = std::make_unique<SafeFileBuffer>(std::move(file));
    // Attaching a buffer also clears the stream's error state, which close() leaves set.
    mStream.rdbuf(mBuffer.get());
    return true;
}

void File::write(const char* data, unsigned long size) {
    if (!isFileOpen()) return;
    mStream.write(data, static_cast<std::streamsize>(size));
}

void File::flush() {
    if (!isFileOpen()) return;
    mStream.flush();
}

void File::close() {
    // The stream must let go of the buffer before the buffer is destroyed. Without one the stream
    // is in a failed state, so later use of stream() fails instead of reaching freed memory.
    mStream.rdbuf(nullptr);
    mBuffer.reset();
}

bool File::exist() const {
    return host::fileExists(mPath);
}

bool File::isDirectory() const {
    return host::isDirectory(mPath);
}

bool File::isFile() const {
    // True for whatever exists and is not a directory, not just for regular files.
    return exist() && !isDirectory();
}

bool File::isWriteable() const {
    std::string path = mPath;
    if (isDirectory() && (path.empty() || path.back() != '/')) path += "/";
    return host::isWritableFile(path);
}

bool File::mkDir() const {
    return host::createDirectory(mPath, false);
}

bool File::mkDirs() const {
    return host::createDirectory(mPath, true);
}

bool File::remove() const {
    return host::removeItem(mPath);
}

bool File::move(const std::string& destination) const {
    return host::moveItem(mPath, destination);
}

bool File::replace(const std::string& destination) const {
    return host::replaceItem(mPath, destination);
}

void File::setExecutableFlag() const {
    // Passes the whole mode, not just the execute bits: the owner may do everything, everyone else
    // may read and execute.
    host::setPermissions(mPath, 0755);
}

// Creates the folder with its parents if needed and returns the resolved path. When creating or
// resolving fails, the result is mPath as it stands, with any "~" still in it, so the returned
// text does not tell failure.
std::string File::createDirectoryAndGetFullPath() const {
    // "~" is expanded before anything is created, so that "~/x" never makes
    // a folder named "~" in the current directory.
    const File expanded(host::expandTildeInPath(mPath));
    if (!expanded.exist() && !expanded.mkDirs()) return mPath;
    std::string resolved;
    if (host::resolvePath(host::standardizePath(expanded.getPath()), resolved)) return resolved;
    return mPath;
}

// Starts the search at this object's path. Matches are added to out, which is not emptied first.
void File::findFiles(FileSearchType type, const std::string& pattern, bool recursive,
                     std::vector<File>& out) const {
    findFiles(type, pattern, recursive, out, mPath);
}

void File::findFiles(FileSearchType type, const std::string& pattern, bool recursive,
                     std::vector<File>& out, const std::string& directory) const {
    const host::Predicate predicate(pattern);
    std::vector<std::string> names;
    // A directory that cannot be listed adds nothing and does not stop the search elsewhere.
    if (!host::contentsOfDirectory(directory, names)) return;

    // Directories are matched on their full path, files on their name.
    for (const std::string& name : names) {
        std::string fullPath = host::appendPathComponent(directory, name);
        if (!host::isDirectory(fullPath)) continue;
        if (type != FILES_ONLY && predicate.evaluate(fullPath)) out.push_back(File(fullPath));
        // Goes down whether or not the directory itself matched. Results from below therefore come
        // before this directory's files: with "a/x" and "b", and everything matching, the order is
        // a, a/x, b.
        if (recursive) findFiles(type, pattern, recursive, out, fullPath);
    }
    if (type == DIRECTORIES_ONLY) return;

    for (const std::string& name : names) {
        if (!predicate.evaluate(name)) continue;
        std::string fullPath = host::appendPathComponent(directory, name);
        // The type is asked again here, which also leaves out entries that vanished since the
        // listing.
        if (host::fileExists(fullPath) && !host::isDirectory(fullPath)) out.push_back(File(fullPath));
    }
}

// Reads the file from its start through the object's own stream, so a file the caller had open is
// closed afterwards. The empty text stands for a file that cannot be opened or read.
std::string File::getSHA1() {
    close();
    // openFile() also returns true for a missing file, hence the second question.
    if (!openFile(std::ios::in | std::ios::binary) || !isFileOpen()) return std::string();
    SHA1 hash;
    hash.update(mStream);
    // A read error is not the hash of what was read so far.
    const bool readFailed = mBuffer->readFailed() || mStream.bad();
    // Frees mBuffer, so the read error had to be fetched before this.
    close();
    if (readFailed) return std::string();
    return hash.final();
}

// Hands waitForExit on to the start of the process. False means that the start failed, with the
// error's name and reason in the log; the arguments are not logged.
bool File::launchApplication(const std::list<std::string>& arguments,
                             const std::string& workingDirectory, bool waitForExit,
                             LogFile& log) const {
    if (!workingDirectory.empty()) log << "Launch directory " << workingDirectory << std::endl;
    std::vector<std::string> argumentVector(arguments.begin(), arguments.end());
    log << "Launch file: " << mPath << std::endl;
    host::ChildProcessError error;
    if (!host::startChildProcess(mPath, argumentVector, workingDirectory, waitForExit, error)) {
        log << error.name << std::endl;
        log << error.reason << std::endl;
        return false;
    }
    return true;
}
