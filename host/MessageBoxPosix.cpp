#include "host/MessageBox.h"

#include "host/DesktopModule.h"
#include "host/StandardError.h"

namespace host {

void showMessageBox(const std::string& title, const std::string& text,
                    const std::string& button) {
    // The module is looked up only with a display, so a start without one
    // (or one that shows no message) never loads GTK.
    auto show = reinterpret_cast<DesktopShowMessage>(desktopModuleFunction(kDesktopShowMessage));
    if (show != nullptr && show(title.c_str(), text.c_str(), button.c_str()) == 1) return;
    writeLineToStandardError(title + ": " + text);
}

}  // namespace host
