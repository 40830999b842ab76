/*
 * Splits text, joins arguments into one line and escapes control characters, each in a single pass
 * that keeps no state.
 */
#include "util/StringUtilities.h"

#include <cstdio>
#include <sstream>

std::vector<std::string> StringUtilities::split(const std::string& s, char delimiter) {
    std::vector<std::string> pieces;
    split(s, delimiter, pieces);
    return pieces;
}

void StringUtilities::split(const std::string& s, char delimiter, std::vector<std::string>& out) {
    // getline fails once nothing follows the last delimiter: "a/b/" gives "a" and "b".
    std::istringstream input(s);
    std::string piece;
    while (std::getline(input, piece, delimiter)) out.push_back(piece);
}

std::string StringUtilities::makeIntoLaunchString(std::list<std::string> arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        if (argument.empty()) continue;
        if (argument.find(' ') != std::string::npos)
            text += "\"" + argument + "\"";
        else
            text += argument;
        text += " ";
    }
    return text;
}

std::string StringUtilities::printable(const std::string& text) {
    std::string line;
    for (unsigned char c : text) {
        // Unsigned, so UTF-8 bytes from 0x80 up pass unchanged instead of comparing as negative.
        if (c >= 0x20 && c != 0x7f) {
            line += static_cast<char>(c);
            continue;
        }
        // Backslash, x, two digits and the closing zero.
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        line += escaped;
    }
    return line;
}
