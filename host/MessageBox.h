#pragma once

#include <string>

namespace host {

// Shows a modal warning with the title as its bold line, the text below it
// and one button; returns when the user has dismissed it. Without a
// graphical display it writes one line to standard error instead:
// "<title>: <text>".
void showMessageBox(const std::string& title, const std::string& text,
                    const std::string& button);

}  // namespace host
