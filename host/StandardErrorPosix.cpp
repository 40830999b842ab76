#include "host/StandardError.h"

#include <cerrno>
#include <unistd.h>

namespace host {

void writeLineToStandardError(const std::string& line) {
    const std::string text = line + "\n";
    std::string::size_type written = 0;
    while (written < text.size()) {
        ssize_t result = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) return;
        written += static_cast<std::string::size_type>(result);
    }
}

}  // namespace host
