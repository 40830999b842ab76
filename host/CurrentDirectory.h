#pragma once

#include <string>

namespace host {

// Makes dir the process's current directory, for every thread; false when
// the system refuses, the current directory then stays as it was.
bool changeCurrentDirectory(const std::string& dir);

}  // namespace host
