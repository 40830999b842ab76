#pragma once

#include <optional>
#include <string>

// The byte range a 206 answer says it holds, from its Content-Range header:
// exactly "bytes FIRST-LAST/TOTAL", three decimal numbers of digits only (no
// blanks, signs or other text, none past 2^64 - 1), FIRST <= LAST < TOTAL.
// Anything else, an unknown total ("*") included, is no range. Stateless;
// any thread.
struct ContentRange {
    unsigned long long first = 0;
    unsigned long long last = 0;
    unsigned long long total = 0;

    static std::optional<ContentRange> parse(const std::string& header);
    // Whether it is the answer to "Range: bytes=FROM-" for a file of the
    // expected size (when known): from FROM to the file's last byte.
    bool answers(unsigned long long from, std::optional<unsigned long long> expectedSize) const;
    // The number of bytes it holds.
    unsigned long long length() const { return last - first + 1; }
};
