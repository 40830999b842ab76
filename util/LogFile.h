#pragma once

#include <ostream>
#include <string>

#include "util/File.h"

// The diagnostic channel: plain lines after a UTF-8 byte order mark, each
// value flushed at once. A statement is one chain of insertions ended by
// std::endl. A disabled log never creates its file. A link, FIFO, device or
// socket at the path is replaced by a new file (never followed or opened),
// with one line in the system log. Other failures to open are silent: the
// system runs on without a log. One writer at a time.
class LogFile {
public:
    LogFile(const std::string& path, bool append, bool disabled);
    virtual ~LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Writes and flushes the value when enabled; always returns the file's
    // output stream, which takes the rest of the statement unflushed.
    template <typename T>
    std::ostream& operator<<(const T& value) {
        if (mEnabled) {
            mFile.stream() << value;
            mFile.flush();
        }
        return mFile.stream();
    }

    // The same as operator<<(text); adds no line end.
    virtual std::ostream& writeLine(const std::string& text);

private:
    File mFile;
    bool mEnabled;
};
