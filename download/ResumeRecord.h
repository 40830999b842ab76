#pragma once

#include <cstddef>
#include <optional>
#include <string>

// What a partial download's record says: the URL, the expected SHA-1 and
// the validator (ETag or Last-Modified) of the first answer, one
// "name=value" a line. Stateless; safe from any thread.
struct ResumeRecord {
    std::string url;
    std::string sha1;
    std::string validator;

    // Whether the fields can be written as lines (no line break in any).
    bool writable() const;
    std::string text() const;
    // What a record may hold: a URL, a SHA-1 and a validator.
    static constexpr size_t kLargestRecord = 64 * 1024;

    // The record at the path, read under the safe-file rule; nullopt when
    // it is missing, no regular file (a link, a FIFO, a folder), larger
    // than kLargestRecord, unreadable or not a record.
    static std::optional<ResumeRecord> read(const std::string& path);
};
