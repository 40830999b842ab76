#pragma once

#include <memory>

class Platform;
class Window;

// The updater application's start code: refuses, changing nothing and
// with status 2, arguments that are not a launcher's hand-over
// (settings/HandOver.h); takes the updater's lock of the
// installation (when another updater holds it, ends at once with
// exit_status::kAnotherUpdaterRuns, having opened no log and no window), opens
// "updaterlog.txt" in the application-data folder (truncated, as the
// launcher's log), builds the platform and the progress window, hands the
// window to the platform, gathers the process's argument list and calls
// commonMain once. Returns the process's exit status. Call once, on the
// process's first thread.
int updaterMain(int argc, char** argv);

// The progress window the updater shows: the desktop window on a graphical
// display that can be reached, else the terminal window.
std::shared_ptr<Window> createProgressWindow(Platform* platform);
