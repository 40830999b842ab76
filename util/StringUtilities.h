#pragma once

#include <list>
#include <string>
#include <vector>

// Stateless text helpers.
class StringUtilities {
public:
    // Pieces between delimiters; empty inner pieces are kept, a trailing
    // delimiter yields no empty last piece, "" yields no pieces.
    static std::vector<std::string> split(const std::string& s, char delimiter);
    // The same, appended to out.
    static void split(const std::string& s, char delimiter, std::vector<std::string>& out);
    // Non-empty arguments, each followed by a space; quoted when they hold a space.
    static std::string makeIntoLaunchString(std::list<std::string> arguments);
    // Outside text (a name from an archive) fit for one log line: every
    // control character, a line feed among them, written as \xNN.
    static std::string printable(const std::string& text);
};
