#pragma once

#include <list>
#include <string>

class LogFile;
class Platform;
class Window;

// The updater's entry: builds Settings, logs the runtime facts, checks the
// start directory, clears leftovers of interrupted installations, then
// either removes the installed files ("--clean") or runs the task queue
// (manifest check, downloads, installations, restart of the launcher) and
// releases the window through the platform. The platform, window and log
// must outlive the call; arguments is the process argument list, program
// path first, and must outlive it too (Settings rewrites one element).
// Runs on the caller's thread; call once.
void commonMain(Platform* platform, Window* window, LogFile& log,
                std::list<std::string>& arguments);

// Removes "game", "runtime", "tools", "nativelog.txt" and "launcherLog.txt"
// from the current directory, in that order; what is missing or cannot be
// removed is passed over. platform is not used.
void clean(Platform* platform);
