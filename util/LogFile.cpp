#include "util/LogFile.h"

LogFile::LogFile(const std::string& path, bool append, bool disabled)
    : mFile(path), mEnabled(!disabled) {
    if (!mEnabled) return;
    std::ios_base::openmode mode = std::ios::out | std::ios::binary;
    mode |= append ? std::ios::app : std::ios::trunc;
    mFile.openFile(mode);
    mFile << "\xEF\xBB\xBF";
    mFile.flush();
}

std::ostream& LogFile::writeLine(const std::string& text) {
    return *this << text;
}
