// The Content-Range header of a resumed download's answer. Input: eight
// bytes (little-endian) of the byte the request asked for, then the header.
// Checks: a header that parses is exactly "bytes FIRST-LAST/TOTAL" in
// digits, with those numbers, FIRST <= LAST < TOTAL; printed back it parses
// to the same range; it answers a request exactly when it runs from the
// byte asked for to the file's last byte, of the expected size.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/FuzzRun.h"
#include "http/ContentRange.h"

namespace {

// The number of the digits at text[at...], moving at past them; nullopt
// for none, or for one past 2^64 - 1.
std::optional<unsigned long long> number(const std::string& text, size_t& at) {
    const size_t start = at;
    unsigned long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const unsigned digit = static_cast<unsigned>(text[at] - '0');
        if (value > (~0ull - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (at == start) return std::nullopt;
    return value;
}

// The range as the header's grammar reads it, independently of the parser.
std::optional<ContentRange> expected(const std::string& header) {
    if (header.compare(0, 6, "bytes ") != 0) return std::nullopt;
    size_t at = 6;
    ContentRange range;
    const auto first = number(header, at);
    if (!first || at >= header.size() || header[at++] != '-') return std::nullopt;
    const auto last = number(header, at);
    if (!last || at >= header.size() || header[at++] != '/') return std::nullopt;
    const auto total = number(header, at);
    if (!total || at != header.size() || *first > *last || *last >= *total) return std::nullopt;
    range.first = *first;
    range.last = *last;
    range.total = *total;
    return range;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    FuzzRun run;
    unsigned long long from = 0;
    for (int i = 0; i < 8; ++i) from |= static_cast<unsigned long long>(data[i]) << (8 * i);
    const std::string header(reinterpret_cast<const char*>(data + 8), size - 8);

    const std::optional<ContentRange> range = ContentRange::parse(header);
    const std::optional<ContentRange> grammar = expected(header);
    if (range.has_value() != grammar.has_value()) FuzzRun::fault(range ? "a header parsed that is no range" : "a range refused");
    if (!range) return 0;
    if (range->first != grammar->first || range->last != grammar->last || range->total != grammar->total)
        FuzzRun::fault("a range parsed to other numbers");
    const std::string printed = "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
                                std::to_string(range->total);
    const std::optional<ContentRange> again = ContentRange::parse(printed);
    if (!again || again->first != range->first || again->last != range->last || again->total != range->total)
        FuzzRun::fault("a range printed back parses otherwise");
    if (range->length() != range->last - range->first + 1 || range->length() == 0)
        FuzzRun::fault("a range's length is wrong");
    for (const std::optional<unsigned long long> expectedSize :
         {std::optional<unsigned long long>(), std::optional<unsigned long long>(range->total),
          std::optional<unsigned long long>(from)}) {
        const bool answers = range->first == from && range->last + 1 == range->total &&
                             (!expectedSize || *expectedSize == range->total);
        if (range->answers(from, expectedSize) != answers) FuzzRun::fault("answers() judges the range otherwise");
    }
    return 0;
}
