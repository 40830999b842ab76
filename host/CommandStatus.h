#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host {

// Runs a helper command to learn its exit status (the publisher's tool asks
// git whether a path is ignored). The child gets /dev/null as its standard
// input, output and error and inherits the environment; no shell is
// involved. Blocks until it ends, 30 s at most. Stateless.

// The executable named name in one of the folders of PATH (a name holding
// "/" is taken as it is); empty when there is none.
std::string findExecutableInPath(const std::string& name);

// The exit status of path run with arguments (argv[0] is path); empty when
// it could not be started, ended by a signal or ran past 30 s (then it is
// killed).
std::optional<int> runForStatus(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace host
