#pragma once

#include <cstddef>
#include <string>

namespace host {

// An open directory, held by its descriptor, and the few operations on
// names directly inside it that extraction needs. No operation on a name
// ever follows a symbolic link at that name: a link is replaced by a real
// entry, and what it points to is never touched. Names are single path
// components ("a", never "a/b", "." or ".."). Failures are reported by the
// result; nothing throws. Not copyable; used by one thread at a time.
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

    bool isOpen() const { return mFd >= 0; }

    // The directory name inside this one, created when missing. A symbolic
    // link at name is removed and a real, empty directory made in its place.
    // Not open when something else than a directory is there, when name is
    // not a single component, or the system refuses.
    DirectoryHandle openOrCreateDirectory(const std::string& name) const;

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
