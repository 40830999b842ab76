/*
 * Turns a resume record into lines of text and reads it back, refusing a file that lacks what a
 * resumed request needs.
 */
#include "download/ResumeRecord.h"

#include <sstream>

#include "host/SafeFile.h"

namespace {

// A line break inside a value would be read back as a further field: a validator of "a", a break
// and "url=b" would replace the URL.
bool hasNewline(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

bool ResumeRecord::writable() const { return !hasNewline(url) && !hasNewline(sha1) && !hasNewline(validator); }

std::string ResumeRecord::text() const { return "url=" + url + "\nsha1=" + sha1 + "\nvalidator=" + validator + "\n"; }

std::optional<ResumeRecord> ResumeRecord::read(const std::string& path) {
    std::string text;
    if (host::readSafeFile(path, kLargestRecord, text) != host::SafeFile::Status::Ok) return std::nullopt;
    std::istringstream lines(text);
    ResumeRecord record;
    std::string line;
    while (std::getline(lines, line)) {
        // Only the first equals sign separates, so a URL with a query such as "x?a=1" comes back
        // whole.
        size_t equals = line.find('=');
        if (equals == std::string::npos) return std::nullopt;
        std::string name = line.substr(0, equals), value = line.substr(equals + 1);
        if (name == "url") record.url = value;
        else if (name == "sha1") record.sha1 = value;
        else if (name == "validator") record.validator = value;
    }
    // An empty SHA-1 is accepted; the caller compares it with its own.
    if (record.url.empty() || record.validator.empty()) return std::nullopt;
    return record;
}
