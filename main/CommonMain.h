#pragma once

#include <list>
#include <string>

class Installation;
class LogFile;
class Platform;
class Window;

// The updater's entry, once its caller has checked the launcher's hand-over
// (settings/HandOver.h) and taken the updater's lock: settles interrupted
// installations, builds Settings, logs the runtime facts, checks the start
// directory, clears leftovers of interrupted downloads and installations,
// then either removes the installed files ("--clean") or runs the task queue
// (manifest check, downloads, installations, restart of the launcher) and
// releases the window through the platform. The platform, window and log
// must outlive the call; arguments is the process argument list, program
// path first, and must outlive it too (Settings rewrites one element).
// After a failed update the launcher is started again to run the installed
// files, where they can run. Returns the exit status (main/ExitStatus.h).
// Runs on the caller's thread; call once.
int commonMain(Platform* platform, Installation& installation, Window* window, LogFile& log,
                std::list<std::string>& arguments);

// Removes "game", "runtime", "tools", "nativelog.txt" and "launcherLog.txt"
// from the current directory, in that order; what is missing or cannot be
// removed is passed over. platform is not used.
void clean(Platform* platform);
