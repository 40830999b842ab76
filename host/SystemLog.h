#pragma once

#include <string>

namespace host {

// Writes one line to the system log (syslog), and to standard error when
// that is not a terminal or ORVANTA_DEBUG is set and not empty; the line
// end is added there.
void systemLog(const std::string& line);

}  // namespace host
