#pragma once

#include <string>

// Replacing installed files so that a crash at any instant leaves the old
// or the new one: atomic renames and swaps within one file system, and the
// flushes that make them survive a power cut. Each operation reports failure
// by its result; nothing throws. Safe to call from any thread.
namespace host {

// Where a path's item lives on disk (a final symbolic link is not followed).
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
};
// False when nothing is at the path.
bool identityOf(const std::string& path, FileIdentity& identity);

// Swaps two existing items (files or whole directories) in one atomic step;
// both must lie on one file system. False, with nothing changed, otherwise.
bool exchangePaths(const std::string& first, const std::string& second);
// The same, telling a file system that cannot swap (vfat, exFAT, some
// network and FUSE file systems) from other failures. In a build with fault
// injection, ORVANTA_FAULT_NO_EXCHANGE=1 makes every swap unsupported.
enum class ExchangeResult { Exchanged, Unsupported, Failed };
ExchangeResult tryExchangePaths(const std::string& first, const std::string& second);
// rename(2): the destination (a file, or an empty directory) is replaced
// atomically. Never copies; false across file systems.
bool renamePath(const std::string& source, const std::string& destination);

// Flushes a file's data to the disk.
bool syncFile(const std::string& path);
// Flushes a directory's entries, which makes the renames inside it durable.
bool syncDirectory(const std::string& path);
// Flushes every written file of the file system that holds the path.
bool syncFileSystem(const std::string& path);
// Writes the bytes beside the path, flushes them, renames them over the path
// and flushes the folder: afterwards the path holds the old or the new bytes,
// whatever happens. False, with the path untouched, when any step fails.
bool writeFileDurably(const std::string& path, const std::string& bytes);

}  // namespace host
