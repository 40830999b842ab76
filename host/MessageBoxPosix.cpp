#include "host/MessageBox.h"

#include <cstdlib>

#include "host/StandardError.h"

namespace host {

namespace {

bool hasGraphicalDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

}  // namespace

void showMessageBox(const std::string& title, const std::string& text,
                    const std::string& button) {
    (void)button;
    if (hasGraphicalDisplay()) {
        // The graphical box goes here; until it exists the message takes
        // the same way as without a display.
    }
    writeLineToStandardError(title + ": " + text);
}

}  // namespace host
