#pragma once

#include <string>

namespace host {

// The operating system's version text: its name and release, e.g.
// "Linux 6.1.0-18-amd64"; "" when the system does not tell.
std::string operatingSystemVersion();

}  // namespace host
