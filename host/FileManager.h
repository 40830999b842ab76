#pragma once

#include <string>
#include <vector>

// The file manager: questions about paths and the few mutations the system
// makes. Each operation reports failure by its result and keeps no error
// text; nothing throws. Safe to call from any thread.
namespace host {

// Something exists at the path; symbolic links are followed.
bool fileExists(const std::string& path);
// A directory exists at the path; symbolic links are followed.
bool isDirectory(const std::string& path);
// The process may write to the path (access(2) with W_OK).
bool isWritableFile(const std::string& path);

// Creates the directory. Without intermediate directories the parent must
// exist and the directory must not; with them every missing parent is made
// and an existing directory counts as success.
bool createDirectory(const std::string& path, bool withIntermediateDirectories);
// Removes a file, or a directory with everything below it. Never follows a
// symbolic link: a link is removed itself, never what it points to.
bool removeItem(const std::string& path);
// The same for the entry name directly inside the open directory
// directoryFd (for host::DirectoryHandle).
bool removeItemAt(int directoryFd, const std::string& name);
// Moves a file or directory. Refuses when anything (even a dangling link)
// exists at the destination. Across file systems the item is copied, links
// as links, and then removed; a failed copy leaves the source as it was.
bool moveItem(const std::string& source, const std::string& destination);
// Renames source over destination in one atomic step (rename(2)): an
// existing file at the destination is replaced, and every observer sees the
// old file or the new one. Within one file system only: nothing is copied.
// False when the system refuses (a directory at the destination, another
// file system, a missing source).
bool replaceItem(const std::string& source, const std::string& destination);
// The names directly inside the directory, without "." and "..", hidden
// ones included, in the order the file system returns them. False, with
// names left empty, when the directory cannot be listed.
bool contentsOfDirectory(const std::string& path, std::vector<std::string>& names);
// Sets the permission bits of the regular file or folder at the path,
// through a descriptor of it: false for a link there (never followed) and
// anything else.
bool setPermissions(const std::string& path, unsigned mode);

}  // namespace host
