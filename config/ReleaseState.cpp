/*
 * Keeps one number in a small text file and reads it strictly, so that anything but digits and a
 * line feed counts as damage. Raising the record and setting it outright share one durable write;
 * recordAccepted reads first and skips the write when the file already holds enough.
 */
#include "config/ReleaseState.h"

#include "host/DurableFiles.h"
#include "host/SafeFile.h"

namespace {

// The longest record: twenty digits and a line feed; more is damage.
constexpr size_t kRecordBytes = 21;

// A version as the record holds it: decimal digits, a line feed, nothing else.
bool parseVersion(const std::string& text, unsigned long long& version) {
    if (text.size() < 2 || text.size() > 21 || text.back() != '\n') return false;
    unsigned long long value = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        unsigned long long digit = static_cast<unsigned long long>(c - '0');
        // Tests before multiplying, so the value cannot wrap: after 1844674407370955161 a digit 5
        // still fits 64 bits, a 6 does not.
        if (value > (~0ULL - digit) / 10) return false;
        value = value * 10 + digit;
    }
    version = value;
    return true;
}

}  // namespace

ReleaseState::ReleaseState(const std::string& folder) : mPath(folder + "/acceptedrelease.txt") {}

bool ReleaseState::highestAccepted(unsigned long long& version) const {
    std::string problem;
    return highestAccepted(version, problem);
}

bool ReleaseState::highestAccepted(unsigned long long& version, std::string& problem) const {
    version = 0;
    problem.clear();
    std::string text;
    const host::SafeFile::Status status = host::readSafeFile(mPath, kRecordBytes, text);
    if (status == host::SafeFile::Status::Missing) return true;  // nothing accepted yet
    // TooLarge goes on to the parse, so it is not reported as a wrong kind of file.
    if (status != host::SafeFile::Status::Ok && status != host::SafeFile::Status::TooLarge) {
        problem = std::string("is ") + host::describe(status);
        return false;
    }
    if (!parseVersion(text, version)) {
        problem = "held no version";
        return false;
    }
    return true;
}

bool ReleaseState::recordAccepted(unsigned long long version) const {
    unsigned long long recorded = 0;
    // An unreadable record never counts as high enough and is overwritten.
    if (highestAccepted(recorded) && recorded >= version) return true;
    return resetTo(version);
}

bool ReleaseState::resetTo(unsigned long long version) const {
    return host::writeFileDurably(mPath, std::to_string(version) + "\n");
}
