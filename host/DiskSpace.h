#pragma once

#include <optional>
#include <string>

namespace host {

// Free space on the file system that holds a path, as an unprivileged
// writer may use it (the root reserve left out). Empty when the path's
// file system cannot be asked (the path is missing, for example).
std::optional<unsigned long long> freeBytes(const std::string& path);

// The same for an open file descriptor's file system.
std::optional<unsigned long long> freeBytesOf(int fd);

}  // namespace host
