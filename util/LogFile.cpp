#include "util/LogFile.h"

#include "host/SystemLog.h"

LogFile::LogFile(const std::string& path, bool append, bool disabled)
    : mFile(path), mEnabled(!disabled) {
    if (!mEnabled) return;
    std::ios_base::openmode mode = std::ios::out | std::ios::binary;
    mode |= append ? std::ios::app : std::ios::trunc;
    mFile.openFile(mode);
    const host::SafeFile::Status found = mFile.openStatus();
    if (found == host::SafeFile::Status::Link || found == host::SafeFile::Status::NotRegular) {
        // Whatever is there is left as it is, or what it points to is: the
        // log goes to a new file of its own in its place.
        mFile.openNewFile(mode);
        host::systemLog("The log " + mFile.getPath() + " was " + host::describe(found) +
                        (mFile.isFileOpen() ? "; a new log file replaces it"
                                            : "; it cannot be replaced, no log is written"));
    }
    mFile << "\xEF\xBB\xBF";
    mFile.flush();
}

std::ostream& LogFile::writeLine(const std::string& text) {
    return *this << text;
}
