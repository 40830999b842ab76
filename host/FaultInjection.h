#pragma once

namespace host {

// A numbered point before each file-system step of an installation, counted
// from 1 in the order the process passes them. In a build with fault
// injection (the CMake option ORVANTA_FAULT_INJECTION) the environment
// steers it, so that tests can stop an installation at any step:
//   ORVANTA_FAULT_STEP=N      the process raises a signal on itself at point N
//   ORVANTA_FAULT_SIGNAL=TERM that signal is SIGTERM (default SIGKILL);
//                             STOP stops the process there until SIGCONT
//   ORVANTA_FAULT_TRACE=file  appends "N what" for every point passed
// In other builds it does nothing and reads no environment. Thread-safe.
void faultPoint(const char* what);

// How many points this process has passed so far (0 without fault
// injection); a child process starts from its parent's count.
long faultPointsPassed();

// In a build with fault injection, true when ORVANTA_FAULT_NO_EXCHANGE=1:
// the file system is then taken for one that cannot swap directories.
// Always false in other builds.
bool exchangeUnsupportedForTest();

// In a build with fault injection, true when ORVANTA_FAULT_REBUILD_MISMATCH=1:
// a jar rebuilt from a patch then differs from the one the patch names.
// Always false in other builds.
bool rebuildMismatchForcedForTest();

// Whether this build has fault injection.
bool faultInjectionBuilt();

}  // namespace host
