#pragma once

#include <string>

#include "host/DurableFiles.h"

// The files this process holds: a path that opens again the very file behind
// an open descriptor, whatever happens to its name meanwhile, and whether a
// file is mapped into the process's memory. Nothing throws; safe to call from
// any thread.
namespace host {

// A path naming the open descriptor's file itself: opening it opens that
// file, not whatever lies at the name it was opened by. The descriptor must
// stay open while the path is used.
std::string descriptorPath(int fd);

// Where the open descriptor's file lives on disk; false when it is not open.
bool identityOfDescriptor(int fd, FileIdentity& identity);

// Whether any part of the file is mapped into this process's memory now.
// False as well when the process's mappings cannot be read.
bool isMappedInProcess(const FileIdentity& identity);

}  // namespace host
