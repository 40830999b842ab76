#pragma once

#include <string>

// This installation's place in a phased rollout: a number drawn at random
// once, from [0, 1), and kept in "rolloutcohort.txt" in a folder, so that
// its answer stays the same from start to start. Written durably; a file
// that holds no such number is drawn anew and replaced. One thread;
// processes may use it side by side (each write replaces the file whole,
// and the first one kept wins for later reads).
class RolloutCohort {
public:
    // The cohort is a whole number below this, divided by it.
    static constexpr unsigned long kGroups = 1000000;

    explicit RolloutCohort(const std::string& folder);

    // The kept cohort; drawn and kept first when there is none. A cohort
    // that cannot be kept is still returned (it then holds for this start).
    double cohort() const;
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};
