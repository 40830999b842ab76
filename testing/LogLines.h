#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Assertion helpers over the lines of a log or of a process's output.

// Whether one of the lines is exactly line.
bool contains(const std::vector<std::string>& lines, const std::string& line);
// Whether one of the lines begins with prefix.
bool containsPrefix(const std::vector<std::string>& lines, const std::string& prefix);
// The lines for a failure message: each on a line of its own after "  | ".
std::string indented(const std::vector<std::string>& lines);
// The lines of a process's output that begin with the message-box title
// "Orvanta updater: " (a message box also goes to standard error).
std::vector<std::string> messageBoxLines(const std::string& output);

}  // namespace testing_support
