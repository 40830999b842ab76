#include <gtest/gtest.h>

#include <chrono>

#include "config/BackOff.h"
#include "config/RetryAfter.h"
#include "config/ServerPause.h"
#include "testing/TempDir.h"

using testing_support::TempDir;

// What the launcher notes for the longest wait a busy server may ask, with
// the most spread, is what the next start honours; a time beyond the bound
// is kept at the bound, and one found beyond it is ignored.
TEST(ServerPauseTest, TheNoteAndItsReaderKeepToOneBound) {
    TempDir dir;
    const ServerPause pause(dir.path());
    const long long now = 1800000000;
    const long long longest =
        BackOff::wait(BackOff::updater(), 1, 0.999999, std::chrono::seconds(RetryAfter::kMaxSeconds)).count();
    const long long notBefore = now + (longest + 999) / 1000;
    ASSERT_TRUE(pause.note(notBefore, now));
    EXPECT_EQ(notBefore, pause.until(now));
    EXPECT_EQ(notBefore, pause.until(notBefore - 1));
    EXPECT_FALSE(pause.until(notBefore).has_value());

    ASSERT_TRUE(pause.note(now + 10 * 86400, now));
    EXPECT_EQ(now + ServerPause::kMaxAheadSeconds, pause.until(now));

    // A clock set back by more than the bound: the kept time is ignored.
    EXPECT_FALSE(pause.until(now - 1).has_value());
    pause.clear();
    EXPECT_FALSE(pause.until(now).has_value());
}
