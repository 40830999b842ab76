#pragma once

#include <list>
#include <string>

namespace host {

// The process's own argument list as the system passed it, the program
// path first, each element as its bytes (UTF-8 on the systems we run on).
std::list<std::string> processArguments(int argc, const char* const* argv);

}  // namespace host
