#include "host/SystemLog.h"

#include <cstdlib>
#include <syslog.h>

#include "host/StandardError.h"

namespace host {

void systemLog(const std::string& line) {
    syslog(LOG_USER | LOG_INFO, "%s", line.c_str());
    // The player's terminal is not a log: only a redirected standard error,
    // or one asked for, gets the line.
    const char* debug = std::getenv("ORVANTA_DEBUG");
    if (!standardErrorIsTerminal() || (debug != nullptr && debug[0] != '\0'))
        writeLineToStandardError(line);
}

}  // namespace host
