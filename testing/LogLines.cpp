/*
 * Searches a list of lines for a whole line or a line's beginning, and cuts a process's raw output
 * into lines to keep those with one title.
 */
#include "testing/LogLines.h"

#include <algorithm>

namespace testing_support {

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool containsPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    // rfind with position 0 can match only at the start of the line. An empty prefix matches any
    // line.
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

std::string indented(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += "\n  | " + line;
    return all;
}

std::vector<std::string> messageBoxLines(const std::string& output) {
    const std::string title = "Orvanta updater: ";
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // The last line may lack its newline: for "ab", end becomes 2 and start 3, which ends the
        // loop.
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (line.rfind(title, 0) == 0) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace testing_support
