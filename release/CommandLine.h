#pragma once

#include <map>
#include <string>
#include <vector>

// One command's arguments, read against the command's table of options:
// "--name value" (a value option, repeatable where the table says so),
// "--name" (a flag), and the words that are no option, in order. "--help"
// anywhere asks for the command's help. A value or word that the table
// names as a path and that begins with "-" is refused, so that a mistyped
// option never becomes a file name. Reports by its result with a problem
// text; one thread.
class CommandLine {
public:
    struct Option {
        const char* name;    // "--jar"
        const char* value;   // "FILE" for a value option; nullptr for a flag
        const char* help;    // one line for the command's help
        bool required = false;
        bool path = false;   // the value is a path
        bool repeatable = false;
    };
    struct Command {
        const char* name;    // "publish"
        const char* words;   // what follows the options in the usage line ("KEYFILE"), or ""
        size_t minWords = 0;
        size_t maxWords = 0;
        bool wordsArePaths = false;
        const char* summary;
        std::vector<Option> options;
    };

    // Reads arguments[from...] for the command. False, with problem, when an
    // option is unknown, lacks its value, is given twice without being
    // repeatable, a required one is missing, the number of words is wrong
    // or a path begins with "-". A help request succeeds without these
    // checks.
    bool parse(const Command& command, const std::vector<std::string>& arguments, size_t from,
               std::string& problem);

    bool helpAsked() const { return mHelp; }
    bool has(const std::string& name) const { return mValues.count(name) != 0; }
    // The (first) value of an option; empty when it is not given.
    std::string value(const std::string& name) const;
    // Every value of a repeatable option, in order.
    std::vector<std::string> values(const std::string& name) const;
    const std::vector<std::string>& words() const { return mWords; }

    // The command's usage line(s) and, with options, one line per option.
    static std::string usage(const Command& command, bool withOptions);
    // Decimal digits only, at most 19 of them.
    static bool parseNumber(const std::string& text, unsigned long long& value);

private:
    bool mHelp = false;
    std::map<std::string, std::vector<std::string>> mValues;
    std::vector<std::string> mWords;
};
