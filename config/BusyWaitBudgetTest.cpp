#include "config/BusyWaitBudget.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

// Waits are taken while they fit, a wait that does not fit takes nothing
// (a shorter one after it still fits), and a check that never waits takes
// nothing at all.
TEST(BusyWaitBudgetTest, TakesEachWaitWholeOrNotAtAll) {
    BusyWaitBudget updater = BusyWaitBudget::updater();
    EXPECT_TRUE(updater.take(milliseconds(40000)));
    EXPECT_FALSE(updater.take(milliseconds(20001)));
    EXPECT_TRUE(updater.take(milliseconds(20000)));
    EXPECT_FALSE(updater.take(milliseconds(1)));
    EXPECT_TRUE(updater.take(milliseconds(0)));

    BusyWaitBudget launcher(ManifestFetchLimits::launcher());
    EXPECT_FALSE(launcher.take(milliseconds(1)));
    EXPECT_FALSE(launcher.take(milliseconds(-1)));
}

}  // namespace
