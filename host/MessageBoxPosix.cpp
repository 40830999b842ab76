#include "host/MessageBox.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace host {

namespace {

bool hasGraphicalDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

// One write per line where the system allows it, so that lines of several
// processes do not interleave.
void writeLineToStandardError(const std::string& line) {
    std::string::size_type written = 0;
    while (written < line.size()) {
        ssize_t result = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) return;
        written += static_cast<std::string::size_type>(result);
    }
}

}  // namespace

void showMessageBox(const std::string& title, const std::string& text,
                    const std::string& button) {
    (void)button;
    if (hasGraphicalDisplay()) {
        // The graphical box goes here; until it exists the message takes
        // the same way as without a display.
    }
    writeLineToStandardError(title + ": " + text + "\n");
}

}  // namespace host
