#pragma once

#include <string>

namespace host {

// Shows a modal warning with the title as its window title and bold line,
// the text below it and one button; returns when the user has dismissed it
// (the button, Enter, Escape or the window's close). The dialog comes from
// the desktop module (host/DesktopModule.h). Without a graphical display,
// or when the module or the display connection fails, it writes one line
// to standard error instead: "<title>: <text>". Call it from any thread but
// the one the module draws on.
void showMessageBox(const std::string& title, const std::string& text,
                    const std::string& button);

}  // namespace host
