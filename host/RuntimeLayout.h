#pragma once

#include <string>

namespace host {

// The Java runtime's library that the in-process start loads, relative to a
// runtime version folder: the launcher library on macOS, the server VM
// (which holds JNI_CreateJavaVM) elsewhere.
std::string runtimeLibraryPath();

}  // namespace host
