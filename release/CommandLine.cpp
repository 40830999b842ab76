/*
 * Splits a command's arguments into option values and plain words in one pass, guided by the
 * command's table, then makes the checks that need the whole line: required options and the number
 * of words. parse adds to what the object holds and clears nothing, so each parse wants a fresh
 * object; after a failure it keeps what was read up to then. The usage text is built from the same
 * table.
 */
#include "release/CommandLine.h"

namespace {

bool beginsWithDash(const std::string& text) { return !text.empty() && text[0] == '-'; }

std::string dashProblem(const std::string& what, const std::string& path) {
    return what + " \"" + path + "\" begins with \"-\"; name such a file ./" + path;
}

}  // namespace

bool CommandLine::parse(const Command& command, const std::vector<std::string>& arguments, size_t from,
                        std::string& problem) {
    // A pass of its own, so that help wins over an earlier mistake: "--colour --help" succeeds
    // even where --colour is unknown.
    for (size_t i = from; i < arguments.size(); ++i)
        if (arguments[i] == "--help" || arguments[i] == "-h") mHelp = true;
    if (mHelp) return true;
    for (size_t i = from; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Only two dashes make an option. "-w" is a word, which is refused just where words are
        // paths.
        if (argument.rfind("--", 0) != 0) {
            if (command.wordsArePaths && beginsWithDash(argument)) {
                problem = dashProblem("the path", argument);
                return false;
            }
            mWords.push_back(argument);
            continue;
        }
        const Option* option = nullptr;
        for (const Option& known : command.options)
            if (argument == known.name) option = &known;
        if (option == nullptr) {
            problem = "unknown option " + argument;
            return false;
        }
        std::vector<std::string>& values = mValues[argument];
        if (!values.empty() && !option->repeatable) {
            problem = argument + " is given twice";
            return false;
        }
        if (option->value == nullptr) {
            // The empty text makes the list non-empty, so a second use of the flag is reported as
            // given twice.
            values.push_back("");
            continue;
        }
        if (i + 1 >= arguments.size()) {
            problem = argument + " needs a value";
            return false;
        }
        // The next argument is the value whatever it looks like, so "--mirror --critical" gives
        // --mirror the value "--critical" and sets no flag. Only path options refuse a dash.
        const std::string& value = arguments[++i];
        if (option->path && beginsWithDash(value)) {
            problem = dashProblem(argument, value);
            return false;
        }
        values.push_back(value);
    }
    for (const Option& option : command.options) {
        if (option.required && !has(option.name)) {
            problem = std::string(command.name) + " needs " + option.name;
            return false;
        }
    }
    if (mWords.size() < command.minWords || mWords.size() > command.maxWords) {
        // With both limits 0 this point is reached only when there is a word, so front is valid.
        if (command.maxWords == 0)
            problem = std::string(command.name) + " takes no argument " + mWords.front();
        else
            problem = std::string(command.name) + " takes " +
                      (command.minWords == command.maxWords ? "one " : "at most one ") + command.words;
        return false;
    }
    return true;
}

std::string CommandLine::value(const std::string& name) const {
    auto found = mValues.find(name);
    return found == mValues.end() || found->second.empty() ? "" : found->second.front();
}

std::vector<std::string> CommandLine::values(const std::string& name) const {
    auto found = mValues.find(name);
    return found == mValues.end() ? std::vector<std::string>() : found->second;
}

std::string CommandLine::usage(const Command& command, bool withOptions) {
    std::string line = std::string("orvanta-release ") + command.name;
    for (const Option& option : command.options) {
        std::string text = option.name;
        if (option.value != nullptr) text += std::string(" ") + option.value;
        line += option.required ? " " + text : " [" + text + "]";
    }
    if (*command.words) line += std::string(" ") + command.words;
    std::string text = line + "\n";
    if (!withOptions) return text;
    text += "  " + std::string(command.summary) + "\n";
    for (const Option& option : command.options) {
        std::string name = option.name;
        if (option.value != nullptr) name += std::string(" ") + option.value;
        // "--file PATH" has 11 characters and gets 13 spaces; a name of 24 or more is left whole
        // and pushes its help text right.
        if (name.size() < 24) name.resize(24, ' ');
        text += "  " + name + " " + option.help + (option.repeatable ? " (may be repeated)" : "") + "\n";
    }
    return text;
}

bool CommandLine::parseNumber(const std::string& text, unsigned long long& value) {
    // Nineteen digits reach 9999999999999999999, which fits 64 bits; twenty could overflow. Text
    // refused for its length leaves value as it was, while "12x" leaves 12 in it.
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    return true;
}
