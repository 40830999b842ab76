/*
 * Turns a Content-Range header into three checked numbers, with parse() running number() three
 * times over one shared position, so that each call starts just behind the stop character the
 * previous one consumed.
 */
#include "http/ContentRange.h"

namespace {

// Digits from text[at] up to the stop character (or the end, for '\0');
// at is moved past the stop. nullopt when there are none, others, or more
// than fit.
std::optional<unsigned long long> number(const std::string& text, size_t& at, char stop) {
    const size_t start = at;
    unsigned long long value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        const unsigned long long digit = static_cast<unsigned long long>(text[at] - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently: with value
        // 1844674407370955161 a digit 5 still fits, as (2^64 - 1 - 5) / 10 is that same value,
        // while a 6 gives one less and is refused.
        if (value > (~0ull - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
        ++at;
    }
    if (at == start) return std::nullopt;
    if (stop == '\0') return at == text.size() ? std::optional<unsigned long long>(value) : std::nullopt;
    if (at == text.size() || text[at] != stop) return std::nullopt;
    ++at;
    return value;
}

}  // namespace

std::optional<ContentRange> ContentRange::parse(const std::string& header) {
    const std::string unit = "bytes ";
    if (header.compare(0, unit.size(), unit) != 0) return std::nullopt;
    size_t at = unit.size();
    std::optional<unsigned long long> first = number(header, at, '-');
    if (!first) return std::nullopt;
    std::optional<unsigned long long> last = number(header, at, '/');
    if (!last) return std::nullopt;
    std::optional<unsigned long long> total = number(header, at, '\0');
    if (!total || *first > *last || *last >= *total) return std::nullopt;
    return ContentRange{*first, *last, *total};
}

bool ContentRange::answers(unsigned long long from, std::optional<unsigned long long> expectedSize) const {
    // total - 1 cannot wrap on a parsed range, since FIRST <= LAST < TOTAL makes total at least 1.
    return first == from && last == total - 1 && (!expectedSize || total == *expectedSize);
}
