#pragma once

class File;
class JavaPreparation;
class LogFile;
class Platform;
class Settings;

// Starts the Java launcher (Settings' launcherJar and mainClass) inside this
// process: a worker thread loads the runtime library, creates the virtual
// machine in the start directory and calls the main class's static main
// with Settings' Java arguments, while the calling thread runs its run loop.
// Call on the process's first thread; returns once the worker has ended.
// A failure is logged, and the player is told through the platform's
// message box (runtime or Java launcher could not start) once the worker
// has ended; a missing static main then ends the process with exit
// status -1.
// With prepared, the start that object has begun for the same library and
// Java home is used (and its held-back log lines written first); without
// it, the worker is started here, with the class-data archive of the
// platform's data folder. True when the Java launcher's main ran
// and returned; false when a failure was shown.
bool loadJava(File& library, File& javaHome, LogFile& log, Settings& settings,
              Platform* platform, JavaPreparation* prepared = nullptr);

// The perform callback of the run-loop source that keeps the loop alive;
// does nothing.
void dummyCallback(void* info);
