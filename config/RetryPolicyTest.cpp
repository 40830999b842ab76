/*
 * Checks how long a client waits before it tries again: the reading of a server's Retry-After
 * value, and the back-off that doubles, spreads by jitter and takes that value as its least wait.
 * Time and jitter are passed in as fixed numbers, so the expected waits are exact; only the jitter
 * source itself is sampled.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "config/BackOff.h"
#include "config/RetryAfter.h"
#include "util/Waits.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// Mon, 21 Dec 2026 12:00:00 GMT
const Clock::time_point kNow = Clock::time_point(seconds(1797854400));

TEST(RetryAfterTest, ReadsSecondsAndDatesWithinADay) {
    struct Case {
        const char* value;
        bool valid;
        long long seconds;
    };
    // Dates are measured from kNow: a past one gives 0, and one eleven days ahead is cut to a day,
    // as are 86401 and a number too long for 64 bits.
    const Case cases[] = {
        {"0", true, 0},
        {"2", true, 2},
        {"120", true, 120},
        {"86400", true, 86400},
        {"86401", true, 86400},
        {"99999999999999999999999", true, 86400},
        {"0000000000000000000", true, 0},
        {"0000000120", true, 120},
        {"Mon, 21 Dec 2026 12:00:30 GMT", true, 30},
        {"Monday, 21-Dec-26 12:01:00 GMT", true, 60},
        {"Mon Dec 21 12:00:05 2026", true, 5},
        {"Mon, 21 Dec 2026 11:00:00 GMT", true, 0},
        {"Fri, 01 Jan 2027 12:00:00 GMT", true, 86400},
        {"-1", false, 0},
        {"1.5", false, 0},
        {" 2", false, 0},
        {"soon", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        std::optional<long long> got = RetryAfter::seconds(c.value, kNow);
        EXPECT_EQ(c.valid, got.has_value()) << c.value;
        if (got && c.valid) {
            EXPECT_EQ(c.seconds, *got) << c.value;
        }
    }
    EXPECT_TRUE(RetryAfter::isBusy(429));
    EXPECT_TRUE(RetryAfter::isBusy(503));
    EXPECT_FALSE(RetryAfter::isBusy(500));
    EXPECT_FALSE(RetryAfter::isBusy(200));
}

TEST(BackOffTest, DoublesWithJitterUpToTheCapAndNeverRetriesAtOnce) {
    const BackOff::Policy policy = BackOff::updater();
    struct Case {
        unsigned int retry;
        double jitter;
        long long ms;
    };
    // The step starts at 500 ms, doubles and stops at 15000; jitter adds up to one more step.
    // Retry 3 at 0.5 gives 2000 + 1000 = 3000. Retry 1000 shows that the doubling does not
    // overflow.
    const Case cases[] = {
        {1, 0.0, 500}, {1, 0.999999, 999}, {2, 0.0, 1000}, {3, 0.5, 3000},
        {5, 1.0, 16000}, {6, 0.0, 15000}, {7, 1.0, 30000}, {1000, 0.0, 15000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.ms, BackOff::wait(policy, c.retry, c.jitter).count()) << c.retry << " " << c.jitter;
    // A policy of nothing still waits.
    EXPECT_LT(0, BackOff::wait({milliseconds(0), milliseconds(0)}, 1, 0.0).count());
}

TEST(BackOffTest, ABusyServersWaitIsTheLeastAndSpreadByAFifth) {
    const BackOff::Policy policy = BackOff::updater();
    EXPECT_EQ(2000, BackOff::wait(policy, 1, 0.0, seconds(2)).count());
    // Full jitter adds a fifth of the asked wait: 2000 + 400.
    EXPECT_EQ(2400, BackOff::wait(policy, 1, 1.0, seconds(2)).count());
    // A back-off longer than the asked wait wins.
    EXPECT_EQ(8000, BackOff::wait(policy, 4, 1.0, seconds(2)).count());
    // Retry-After: 0 is no licence to come back at once.
    EXPECT_EQ(500, BackOff::wait(policy, 1, 0.0, seconds(0)).count());
    // The draws are random, so many are tried; 1.0 itself must not occur.
    for (int i = 0; i < 100; ++i) {
        double jitter = Waits().jitter();
        EXPECT_LE(0.0, jitter);
        EXPECT_GT(1.0, jitter);
    }
}

}  // namespace
