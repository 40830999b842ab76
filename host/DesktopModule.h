#pragma once

#include <string>

namespace host {

// The desktop module "libovdesktop.so": the modal message dialog and the
// updater's progress window, drawn with GTK. It lies beside the running
// executable and is loaded only when a program first needs it, so that a
// start that shows nothing loads no GTK. Once loaded it stays in the process
// to its end (its GTK thread runs until then). Thread-safe.

// File name of the module, beside the running executable.
constexpr const char* kDesktopModuleName = "libovdesktop.so";

// Entry points of the module, with C linkage.
extern "C" {
// Shows the modal warning and returns when the user has dismissed it; 1
// then, 0 when no display connection could be opened (nothing was shown).
using DesktopShowMessage = int (*)(const char* title, const char* text, const char* button);
// Calls line(text, context) on the caller's thread once for every window of
// the module on screen, with what the window shows (for diagnostics).
using DesktopDescribeWindows = void (*)(void (*line)(const char* text, void* context),
                                        void* context);
}
constexpr const char* kDesktopShowMessage = "orvantaDesktopShowMessage";
constexpr const char* kDesktopDescribeWindows = "orvantaDesktopDescribeWindows";
// Creates the progress window: Window* orvantaDesktopCreateWindow(Platform*),
// null when no display connection could be opened (tasks/DesktopWindow.h).
constexpr const char* kDesktopCreateWindow = "orvantaDesktopCreateWindow";

// True when DISPLAY or WAYLAND_DISPLAY names a display.
bool hasGraphicalDisplay();

// The address of the module's entry point of that name; null when there is
// no display, the module is missing or cannot be loaded (GTK missing or
// broken), or it lacks the name. The module is loaded at the first call
// that finds a display; later calls reuse it (or its failure).
void* desktopModuleFunction(const std::string& name);

// The module's path for the running executable; "" when the executable's
// path cannot be read.
std::string desktopModulePath();

}  // namespace host
