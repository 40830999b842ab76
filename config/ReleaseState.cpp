#include "config/ReleaseState.h"

#include <fstream>
#include <sstream>

#include "host/DurableFiles.h"

namespace {

// A version as the record holds it: decimal digits, a line feed, nothing else.
bool parseVersion(const std::string& text, unsigned long long& version) {
    if (text.size() < 2 || text.size() > 21 || text.back() != '\n') return false;
    unsigned long long value = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        unsigned long long digit = static_cast<unsigned long long>(c - '0');
        if (value > (~0ULL - digit) / 10) return false;
        value = value * 10 + digit;
    }
    version = value;
    return true;
}

}  // namespace

ReleaseState::ReleaseState(const std::string& folder) : mPath(folder + "/acceptedrelease.txt") {}

bool ReleaseState::highestAccepted(unsigned long long& version) const {
    version = 0;
    std::ifstream in(mPath, std::ios::binary);
    if (!in.is_open()) return true;  // nothing accepted yet
    std::ostringstream text;
    text << in.rdbuf();
    return parseVersion(text.str(), version);
}

bool ReleaseState::recordAccepted(unsigned long long version) const {
    unsigned long long recorded = 0;
    if (highestAccepted(recorded) && recorded >= version) return recorded >= version;
    return host::writeFileDurably(mPath, std::to_string(version) + "\n");
}
