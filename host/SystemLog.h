#pragma once

#include <string>

namespace host {

// Writes one line to the system log (standard error on this system); the
// line end is added here.
void systemLog(const std::string& line);

}  // namespace host
