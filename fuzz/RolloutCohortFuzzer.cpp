// An installation's rollout cohort, rolloutcohort.txt, as a crash, a bad
// disk or a stranger may leave it. Input: the file's bytes.
// Checks: the cohort lies in [0, 1) and is a whole number of groups; a
// file of a number below RolloutCohort::kGroups in digits and a line feed
// (seven at most, leading zeros counting for nothing) gives that number, any other file is replaced by the draw it gives, so
// that the next read gives the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/RolloutCohort.h"
#include "fuzz/FuzzRun.h"
#include "testing/TempDir.h"

namespace {

// The group the text names as the file's one form, or -1.
long long groupOf(const std::string& text) {
    if (text.size() < 2 || text.size() > 8 || text.back() != '\n') return -1;
    long long group = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        group = group * 10 + (text[i] - '0');
    }
    return group < static_cast<long long>(RolloutCohort::kGroups) ? group : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const RolloutCohort cohort(run.folder());
    if (cohort.path() != run.file("rolloutcohort.txt")) FuzzRun::fault("the cohort is kept elsewhere");
    run.write("rolloutcohort.txt", text);

    const double first = cohort.cohort();
    if (!(first >= 0.0 && first < 1.0)) FuzzRun::fault("a cohort outside [0, 1)");
    const double groups = first * RolloutCohort::kGroups;
    if (std::fabs(groups - std::round(groups)) > 1e-6) FuzzRun::fault("a cohort between two groups");
    const long long named = groupOf(text);
    if (named >= 0 && std::llround(groups) != named)
        FuzzRun::fault("the file names group " + std::to_string(named) + ", the cohort is another");
    if (named < 0 && groupOf(testing_support::readFile(cohort.path())) != std::llround(groups))
        FuzzRun::fault("a damaged file is not replaced by the cohort drawn");
    if (cohort.cohort() != first) FuzzRun::fault("the cohort changes from one read to the next");
    return 0;
}
