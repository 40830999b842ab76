/*
 * Pins down which manifests ask for a phased rollout, until when a phasing holds an installation
 * back, and how the installation's random cohort is kept on disk. The first two tests run tables
 * of cases against a fixed time, so the real clock plays no part. The cohort test works in a
 * temporary folder and overwrites the record between reads.
 */
#include "config/PhasedRollout.h"

#include <gtest/gtest.h>

#include "config/RolloutCohort.h"
#include "testing/TempDir.h"

namespace {

using testing_support::TempDir;

// 2026-12-21T12:00:00Z
const long long kNoon = 1797854400;

// The fields land straight after the closing quote of the expiry time, so a non-empty argument
// must start with a comma or the manifest is no longer JSON.
std::string withRelease(const std::string& fields) {
    return "{\"release\": {\"version\": 8, \"expires\": \"2099-01-01T00:00:00Z\"" + fields + "}}";
}

TEST(PhasedRolloutTest, ReadsThePhasingAReleaseAsksFor) {
    struct Case {
        const char* what;
        std::string manifest;
        bool phased;
        unsigned long long days;
    };
    const std::string published = ", \"published\": \"2026-12-21T12:00:00Z\"";
    // Anything short of a positive number of days with a readable publication time must give no
    // phasing at all, not a phasing of zero days.
    const Case cases[] = {
        {"three days", withRelease(published + ", \"rolloutdays\": 3"), true, 3},
        {"critical", withRelease(published + ", \"rolloutdays\": 3, \"critical\": true"), false, 0},
        {"not critical", withRelease(published + ", \"rolloutdays\": 3, \"critical\": false"), true, 3},
        {"zero days", withRelease(published + ", \"rolloutdays\": 0"), false, 0},
        {"no days", withRelease(published), false, 0},
        {"no publication time", withRelease(", \"rolloutdays\": 3"), false, 0},
        {"a bad time", withRelease(", \"published\": \"noon\", \"rolloutdays\": 3"), false, 0},
        {"days as text", withRelease(published + ", \"rolloutdays\": \"3\""), false, 0},
        {"negative days", withRelease(published + ", \"rolloutdays\": -3"), false, 0},
        {"no release", "{}", false, 0},
        {"not JSON", "<html>", false, 0},
    };
    for (const Case& c : cases) {
        std::optional<PhasedRollout::Phasing> phasing = PhasedRollout::of(c.manifest);
        EXPECT_EQ(c.phased, phasing.has_value()) << c.what;
        // An empty result is never read, so a wrong case is reported above and the table goes on.
        if (phasing) {
            EXPECT_EQ(c.days, phasing->days) << c.what;
            EXPECT_EQ(kNoon, phasing->published) << c.what;
            EXPECT_EQ(8u, phasing->version) << c.what;
        }
    }
}

TEST(PhasedRolloutTest, AnInstallationsTurnGrowsWithItsCohortAndFreshOnesNeverWait) {
    const PhasedRollout::Phasing three{kNoon, 3, 8};
    struct Case {
        double cohort;
        long long now;
        bool runnable;
        std::optional<long long> heldUntil;
    };
    // The expected wait is the cohort's share of the phasing: 0.5 of three days is 129600 seconds,
    // or 3 * 43200. For 0.999999 it is 259199.74 seconds, expected as 259199. The hold ends at
    // that very second, not one later.
    const Case cases[] = {
        {0.0, kNoon, true, std::nullopt},
        {0.5, kNoon, true, kNoon + 3 * 43200},
        {0.5, kNoon + 3 * 43200, true, std::nullopt},
        {0.999999, kNoon + 3 * 86400 - 2, true, kNoon + 3 * 86400 - 1},
        {0.999999, kNoon + 3 * 86400, true, std::nullopt},
        {0.5, kNoon, false, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<long long> held = PhasedRollout::heldBackUntil(three, c.cohort, c.now, c.runnable);
        EXPECT_EQ(c.heldUntil, held) << c.cohort << " at " << c.now;
    }
    EXPECT_FALSE(PhasedRollout::heldBackUntil(std::nullopt, 0.9, kNoon, true).has_value());
}

TEST(RolloutCohortTest, IsDrawnOnceAndKept) {
    TempDir dir;
    RolloutCohort cohort(dir.path());
    const double first = cohort.cohort();
    EXPECT_LE(0.0, first);
    EXPECT_GT(1.0, first);
    // A second object on the same folder can know the number only from the file.
    EXPECT_EQ(first, RolloutCohort(dir.path()).cohort());
    // A damaged record is drawn anew and replaced.
    for (const char* bad : {"", "x\n", "1000000\n", "5"}) {
        testing_support::writeFile(dir.file("rolloutcohort.txt"), bad);
        const double drawn = cohort.cohort();
        EXPECT_EQ(drawn, cohort.cohort()) << bad;
    }
    testing_support::writeFile(dir.file("rolloutcohort.txt"), "250000\n");
    EXPECT_EQ(0.25, cohort.cohort());
}

}  // namespace
