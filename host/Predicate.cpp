/*
 * Parses a predicate format once, in the constructor, and then tests strings against the result.
 * parse() reads from left to right, with helpers that move a shared position, and fills mSuffix or
 * mPattern depending on the operator; evaluate() picks the comparison by mKind and changes no
 * member. Bytes are compared as they are, but "?" and the retry after "*" step over whole UTF-8
 * characters.
 */
#include "host/Predicate.h"

#include <cctype>

namespace host {

namespace {

// Advances pos past white space.
void skipSpaces(const std::string& text, size_t& pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
}

// A keyword, in any case, followed by a space or the end (or a quote, when
// quoteMayFollow).
bool readKeyword(const std::string& text, size_t& pos, const std::string& keyword,
                 bool quoteMayFollow) {
    // pos is at most the text's size here, so the subtraction cannot wrap. It moves only on
    // success, which lets parse() try LIKE where ENDSWITH did not fit.
    if (text.size() - pos < keyword.size()) return false;
    // Only the text is converted, so keyword must be given in capitals.
    for (size_t i = 0; i < keyword.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[pos + i])) != keyword[i]) return false;
    size_t end = pos + keyword.size();
    if (end < text.size()) {
        char next = text[end];
        bool boundary = std::isspace(static_cast<unsigned char>(next)) ||
                        (quoteMayFollow && (next == '\'' || next == '"'));
        if (!boundary) return false;
    }
    pos = end;
    return true;
}

// Length of the UTF-8 character that starts at text[pos], at least 1.
size_t characterLength(const std::string& text, size_t pos) {
    size_t length = 1;
    while (pos + length < text.size() &&
           (static_cast<unsigned char>(text[pos + length]) & 0xC0) == 0x80)
        ++length;
    return length;
}

}  // namespace

Predicate::Predicate(const std::string& format) {
    // A parse that fails late has already set mKind and part of the text, so they are reset here.
    if (!parse(format)) {
        mKind = Kind::Invalid;
        mSuffix.clear();
        mPattern.clear();
    }
}

bool Predicate::parse(const std::string& format) {
    size_t pos = 0;
    skipSpaces(format, pos);
    if (!readKeyword(format, pos, "SELF", false)) return false;
    skipSpaces(format, pos);
    if (readKeyword(format, pos, "ENDSWITH", true)) {
        mKind = Kind::EndsWith;
    } else if (readKeyword(format, pos, "LIKE", true)) {
        mKind = Kind::Like;
    } else {
        return false;
    }
    skipSpaces(format, pos);
    if (pos >= format.size() || (format[pos] != '\'' && format[pos] != '"')) return false;
    const char quote = format[pos++];
    bool closed = false;
    while (pos < format.size()) {
        char c = format[pos++];
        if (c == quote) {
            closed = true;
            break;
        }
        bool escaped = false;
        // The backslash itself is dropped in both formats: a\* becomes the literals "a" and "*".
        if (c == '\\') {
            if (pos >= format.size()) return false;
            c = format[pos++];
            escaped = true;
        }
        if (mKind == Kind::EndsWith) {
            mSuffix += c;
        } else if (!escaped && c == '*') {
            mPattern.push_back({PatternItem::AnyRun, c});
        } else if (!escaped && c == '?') {
            mPattern.push_back({PatternItem::AnyCharacter, c});
        } else {
            mPattern.push_back({PatternItem::Literal, c});
        }
    }
    if (!closed) return false;
    skipSpaces(format, pos);
    return pos == format.size();
}

bool Predicate::evaluate(const std::string& candidate) const {
    switch (mKind) {
    case Kind::EndsWith:
        return candidate.size() >= mSuffix.size() &&
               candidate.compare(candidate.size() - mSuffix.size(), mSuffix.size(), mSuffix) == 0;
    case Kind::Like:
        return matchesLike(candidate);
    case Kind::Invalid:
        break;
    }
    return false;
}

// Wildcard match with one point of return: the last "*" seen.
bool Predicate::matchesLike(const std::string& candidate) const {
    const size_t none = static_cast<size_t>(-1);
    size_t p = 0;
    size_t s = 0;
    size_t starItem = none;
    size_t starPosition = 0;
    while (s < candidate.size()) {
        if (p < mPattern.size() && mPattern[p].type == PatternItem::AnyCharacter) {
            s += characterLength(candidate, s);
            ++p;
        } else if (p < mPattern.size() && mPattern[p].type == PatternItem::Literal &&
                   mPattern[p].character == candidate[s]) {
            ++s;
            ++p;
        } else if (p < mPattern.size() && mPattern[p].type == PatternItem::AnyRun) {
            // The run starts out empty; the position is kept so that it can grow later.
            starItem = p++;
            starPosition = s;
        } else if (starItem != none) {
            // Lets the last run take one more character and retries behind it. For 'a*b*c' on
            // "abcbc" the first "c" matches too early, so the second run grows from "" to "cb" and
            // the final "c" fits. Earlier runs are never reopened, which keeps the work within
            // about text length times pattern length.
            p = starItem + 1;
            starPosition += characterLength(candidate, starPosition);
            s = starPosition;
        } else {
            return false;
        }
    }
    while (p < mPattern.size() && mPattern[p].type == PatternItem::AnyRun) ++p;
    return p == mPattern.size();
}

}  // namespace host
