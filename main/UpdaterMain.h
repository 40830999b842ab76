#pragma once

#include <memory>

class Platform;
class Window;

// The updater application's start code: opens "updaterlog.txt" in the
// application-data folder (truncated, as the launcher's log), builds the
// platform and the progress window, hands the window to the platform,
// gathers the process's argument list and calls commonMain once. Returns
// the process's exit status, 0. Call once, on the process's first thread.
int updaterMain(int argc, char** argv);

// The progress window the updater shows: the desktop window on a graphical
// display that can be reached, else the terminal window.
std::shared_ptr<Window> createProgressWindow(Platform* platform);
