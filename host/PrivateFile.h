#pragma once

#include <string>

// Files only their owner may read: a secret key. Reports by its result;
// nothing throws. Any thread.
namespace host {

// Creates the file with mode 0600 and writes the bytes, flushed to disk. An
// existing item at the path (a file, a link, anything) is never replaced or
// followed: false, with error saying why, and nothing changed. A failed
// write removes what it created.
bool createPrivateFile(const std::string& path, const std::string& bytes, std::string& error);

// Whether the file at the path can be read or written by others than its
// owner (group or world bits set). False when there is nothing to look at.
bool isReadableByOthers(const std::string& path);

}  // namespace host
