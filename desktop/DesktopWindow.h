#pragma once

#include <memory>

#include "tasks/Window.h"

// Opens the updater's progress window on the graphical display, from the
// desktop module (host/DesktopModule.h). Null when there is no display,
// when the module or GTK cannot be loaded, or when the display cannot be
// reached; the caller then uses another window. The window is safe from
// any thread; its close action runs on the module's GTK thread, so it must
// only abort a request or raise a flag. Destroy it on any other thread.
std::unique_ptr<Window> openDesktopWindow(Platform* platform);
