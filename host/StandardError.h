#pragma once

#include <string>

namespace host {

// Writes the line and a line feed to standard error in as few writes as the
// system allows, so that lines of several processes do not interleave.
// Failures are ignored.
void writeLineToStandardError(const std::string& line);

}  // namespace host
