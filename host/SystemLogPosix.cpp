#include "host/SystemLog.h"

#include "host/StandardError.h"

namespace host {

void systemLog(const std::string& line) {
    writeLineToStandardError(line);
}

}  // namespace host
