#pragma once

#include <string>
#include <vector>

namespace host {

// A test of a string, built from a predicate format. The formats understood
// are "self ENDSWITH 'suffix'" and "self LIKE 'pattern'" (in the pattern "*"
// matches any run of characters, none included, and "?" one character),
// both case-sensitive; keywords may be in either case, the text in single or
// double quotes, and a backslash makes the next character of the text
// literal. Any other format gives a predicate that matches nothing.
class Predicate {
public:
    explicit Predicate(const std::string& format);

    bool isValid() const { return mKind != Kind::Invalid; }
    bool evaluate(const std::string& candidate) const;

private:
    enum class Kind { Invalid, EndsWith, Like };
    struct PatternItem {
        enum Type { Literal, AnyRun, AnyCharacter } type;
        char character;
    };

    bool parse(const std::string& format);
    bool matchesLike(const std::string& candidate) const;

    Kind mKind = Kind::Invalid;
    std::string mSuffix;                 // ENDSWITH
    std::vector<PatternItem> mPattern;   // LIKE
};

}  // namespace host
