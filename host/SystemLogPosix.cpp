#include "host/SystemLog.h"

#include <cerrno>
#include <unistd.h>

namespace host {

void systemLog(const std::string& line) {
    std::string text = line + "\n";
    std::string::size_type written = 0;
    while (written < text.size()) {
        ssize_t result = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) return;
        written += static_cast<std::string::size_type>(result);
    }
}

}  // namespace host
