#include "config/RolloutCohort.h"

#include <fstream>
#include <random>
#include <sstream>

#include "host/DurableFiles.h"

namespace {

// Decimal digits below kGroups, then a line feed, nothing else.
bool parseGroup(const std::string& text, unsigned long& group) {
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
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    std::string text(16, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return parseGroup(text, group);
}

}  // namespace

RolloutCohort::RolloutCohort(const std::string& folder) : mPath(folder + "/rolloutcohort.txt") {}

double RolloutCohort::cohort() const {
    unsigned long group = 0;
    if (!readGroup(mPath, group)) {
        std::random_device source;
        group = std::uniform_int_distribution<unsigned long>(0, kGroups - 1)(source);
        host::writeFileDurably(mPath, std::to_string(group) + "\n");
        // Another process may have kept its own draw first: that one holds.
        unsigned long kept = 0;
        if (readGroup(mPath, kept)) group = kept;
    }
    return static_cast<double>(group) / static_cast<double>(kGroups);
}
