#pragma once

#include <string>
#include <vector>

namespace testing_support {

// One process timed for a benchmark: wall time and peak memory.
struct TimedRun {
    double ms = -1;    // negative: it failed (did not start, or ended non-zero)
    long peakKiB = 0;  // maximum resident set, as GNU time reports it
};

// Runs command (argv[0] a path) under /usr/bin/time with exactly the given
// environment, in cwd, standard input from /dev/null, standard output to
// outPath, standard error dropped; memoryFile receives time's report. The
// rusage of a process started by posix_spawn would count the spawning
// process's memory, hence GNU time.
TimedRun timeProcess(const std::vector<std::string>& command, const std::vector<std::string>& env,
                     const std::string& cwd, const std::string& memoryFile, const std::string& outPath = "/dev/null");

// The median of the values (the mean of the middle two for an even count).
double median(std::vector<double> values);

}  // namespace testing_support
