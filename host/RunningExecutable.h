#pragma once

#include <string>

namespace host {

// Size of the buffers the executable's path is read and resolved into.
constexpr int kExecutablePathBufferSize = 4096;

// The path of the running program as the system records it, not resolved
// (host::resolvePath in host/PathUtilities.h resolves it). False when it
// cannot be read or does not fit the buffer.
bool readExecutablePath(std::string& path);

// The application bundle the running program belongs to: the "<name>.app"
// folder when the resolved executable lies at <name>.app/Contents/MacOS/,
// else the folder that holds the executable; "" when the executable's path
// cannot be read.
std::string mainBundlePath();

}  // namespace host
