#pragma once

#include <string>

// Shows the modal warning dialog on the GTK thread: the title as window
// title and bold line, a warning icon, the text, one button. Blocks the
// caller until the user dismisses it (the button, Enter, Escape or the
// window's close). False, having shown nothing, when GTK cannot open the
// display.
bool showGtkMessageDialog(const std::string& title, const std::string& text,
                          const std::string& button);
