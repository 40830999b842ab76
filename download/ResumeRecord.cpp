#include "download/ResumeRecord.h"

#include <fstream>

namespace {

bool hasNewline(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

bool ResumeRecord::writable() const { return !hasNewline(url) && !hasNewline(sha1) && !hasNewline(validator); }

std::string ResumeRecord::text() const { return "url=" + url + "\nsha1=" + sha1 + "\nvalidator=" + validator + "\n"; }

std::optional<ResumeRecord> ResumeRecord::read(const std::string& path) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) return std::nullopt;
    ResumeRecord record;
    std::string line;
    while (std::getline(file, line)) {
        size_t equals = line.find('=');
        if (equals == std::string::npos) return std::nullopt;
        std::string name = line.substr(0, equals), value = line.substr(equals + 1);
        if (name == "url") record.url = value;
        else if (name == "sha1") record.sha1 = value;
        else if (name == "validator") record.validator = value;
    }
    if (record.url.empty() || record.validator.empty()) return std::nullopt;
    return record;
}
