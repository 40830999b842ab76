/*
 * Reads the kept group from the file and draws a new one only when the file gives none. Nothing is
 * cached in the object, so every call to cohort reads the file again.
 */
#include "config/RolloutCohort.h"

#include <random>

#include "host/DurableFiles.h"
#include "host/SafeFile.h"

namespace {

// Decimal digits below kGroups, then a line feed, nothing else.
bool parseGroup(const std::string& text, unsigned long& group) {
    // At most seven digits get through, so the value stays below ten million and cannot overflow
    // even a 32-bit unsigned long.
    if (text.size() < 2 || text.size() > 8 || text.back() != '\n') return false;
    unsigned long value = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    if (value >= RolloutCohort::kGroups) return false;
    group = value;
    return true;
}

bool readGroup(const std::string& path, unsigned long& group) {
    std::string text;
    return host::readSafeFile(path, 16, text) == host::SafeFile::Status::Ok && parseGroup(text, group);
}

}  // namespace

RolloutCohort::RolloutCohort(const std::string& folder) : mPath(folder + "/rolloutcohort.txt") {}

double RolloutCohort::cohort() const {
    unsigned long group = 0;
    if (!readGroup(mPath, group)) {
        std::random_device source;
        // Both ends are included, so the largest group is 999999 and the result, 0.999999, stays
        // below 1.
        group = std::uniform_int_distribution<unsigned long>(0, kGroups - 1)(source);
        host::writeFileDurably(mPath, std::to_string(group) + "\n");
        // Another process may have kept its own draw first: that one holds.
        unsigned long kept = 0;
        // If the write failed and there is still no good record, this read fails too and the fresh
        // draw is returned.
        if (readGroup(mPath, kept)) group = kept;
    }
    return static_cast<double>(group) / static_cast<double>(kGroups);
}
