#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/DurableFiles.h"
#include "host/SafeFile.h"

namespace host {

// An open directory, held by its descriptor, and the few operations on
// names directly inside it that extraction, installation and clean-up need.
// No operation on a name ever follows a symbolic link at that name: a link
// is replaced, removed or refused, and what it points to is never touched.
// Names are single path components ("a", never "a/b", "." or ".."). Failures
// are reported by the result; nothing throws. Not copyable; used by one
// thread at a time.
class DirectoryHandle {
public:
    class PendingFile;

    // Not open.
    DirectoryHandle() = default;
    // Opens the existing directory at path; the caller names it, so links on
    // the path itself are followed. Not open when the system refuses.
    explicit DirectoryHandle(const std::string& path);
    ~DirectoryHandle();
    DirectoryHandle(DirectoryHandle&& other) noexcept;
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;

    // What is at a name, a link never followed.
    enum class Entry { Missing, Directory, File, Link, Other, Unreadable };

    bool isOpen() const { return mFd >= 0; }

    // The directory at relativePath ("a/b", "./a") below this one, refusing a
    // symbolic link in any of its components and any path that leaves this
    // directory. Not open when refused or missing; linkFound, when given,
    // tells whether a link was the reason.
    DirectoryHandle openBeneath(const std::string& relativePath, bool* linkFound = nullptr) const;
    Entry entryAt(const std::string& name) const;
    // The names inside, without "." and ".."; false when it cannot be listed.
    bool names(std::vector<std::string>& names) const;
    // Removes the entry, a directory with everything below it; a link is
    // removed itself. True when nothing is left at name.
    bool removeEntry(const std::string& name) const;
    // Renames name to toName in the directory to (on one file system),
    // refusing when anything is at toName; links move as links.
    bool moveEntry(const std::string& name, const DirectoryHandle& to,
                   const std::string& toName) const;
    // The directory name inside this one, created when missing. A symbolic
    // link at name is removed and a real, empty directory made in its place.
    // Not open when something else than a directory is there, when name is
    // not a single component, or the system refuses.
    DirectoryHandle openOrCreateDirectory(const std::string& name) const;
    // The regular file at relativePath below this directory, under
    // host::SafeFile's rule, a link in any component refused (Status::Link).
    SafeFile openFile(const std::string& relativePath, SafeFile::Mode mode) const;
    // Sets the permission bits of the regular file at relativePath below
    // this directory through a descriptor of it: a link anywhere on the way
    // is refused, never followed. False when refused or failed.
    bool setFileMode(const std::string& relativePath, unsigned mode) const;
    // Swaps the entries name here and otherName in other (one file system)
    // in one atomic step. Unsupported where the file system cannot swap (or,
    // in a build with fault injection, ORVANTA_FAULT_NO_EXCHANGE=1).
    ExchangeResult exchangeEntry(const std::string& name, const DirectoryHandle& other,
                                 const std::string& otherName) const;
    // Where this directory lives; false when closed.
    bool identity(FileIdentity& identity) const;

private:
    explicit DirectoryHandle(int fd) : mFd(fd) {}
    int mFd = -1;
};

// A regular file being written inside a directory under a hidden temporary
// name; commit() renames it over its name, replacing a file, a link or any
// other non-directory there (the link itself, never its target; a
// replaced regular file's permission bits are kept). Until then nothing at
// name changes, and a PendingFile that ends uncommitted removes its
// temporary file. The directory handle must outlive it.
class DirectoryHandle::PendingFile {
public:
    // Not open when a directory is at name, name is not a single component,
    // or the temporary file cannot be created.
    PendingFile(const DirectoryHandle& directory, const std::string& name);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool isOpen() const { return mFd >= 0; }
    // Writes all size bytes; false when the system refuses (a full disk, a
    // file-size limit).
    bool write(const char* data, size_t size);
    // The permission bits the file gets at commit(), in place of those of
    // the file it replaces.
    void setMode(unsigned mode) { mMode = static_cast<int>(mode & 07777); }
    // Closes the file and renames it into place; false, with the temporary
    // file removed and name unchanged, when either fails.
    bool commit();

private:
    void discard();

    int mDirectoryFd;
    std::string mName;
    std::string mTemporaryName;
    int mFd = -1;
    // Permission bits to give the file: those of the file it replaces.
    int mMode = -1;
};

}  // namespace host
