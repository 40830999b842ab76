#include "util/DiskBudget.h"

#include <gtest/gtest.h>

#include <string>

#include "host/DiskSpace.h"
#include "testing/SmallDisk.h"
#include "testing/TempDir.h"

namespace {

TEST(DiskBudgetTest, TheReserveStaysFree) {
    testing_support::SmallDisk disk(16ull << 20);
    if (!disk.available()) GTEST_SKIP() << "mounting a small disk needs root";
    const std::optional<unsigned long long> free = host::freeBytes(disk.path());
    ASSERT_TRUE(free.has_value());
    const uint64_t reserve = 10ull << 20;
    DiskBudget budget(disk.path(), reserve);
    EXPECT_TRUE(budget.fits(*free - reserve));
    EXPECT_FALSE(budget.fits(*free - reserve + 1));
    EXPECT_TRUE(DiskBudget(disk.path(), *free).fits(0));
    EXPECT_FALSE(DiskBudget(disk.path(), *free + 1).fits(0));

    // Spending is checked against what the disk really holds: writes that
    // leave less than the reserve end the budget.
    const std::string chunk(1 << 20, 'x');
    bool withinBudget = true;
    int written = 0;
    while (withinBudget && written < 16) {
        ASSERT_TRUE(testing_support::writeFile(disk.file("part-" + std::to_string(written)), chunk));
        ++written;
        withinBudget = budget.spend(chunk.size());
    }
    EXPECT_FALSE(withinBudget);
    // 6 MiB fit above the reserve; the seventh takes it under.
    EXPECT_EQ(7, written);
}

TEST(DiskBudgetTest, SumsThatWouldWrapAreTheLargestSize) {
    EXPECT_EQ(300u, DiskBudget::total(100, 200));
    EXPECT_EQ(UINT64_MAX, DiskBudget::total(UINT64_MAX, 0));
    EXPECT_EQ(UINT64_MAX, DiskBudget::total(1, UINT64_MAX));
    // A resumed download's remaining bytes and its end, for Content-Length 2^63 - 1.
    EXPECT_EQ(UINT64_MAX, DiskBudget::total((1ull << 63) - 1, (1ull << 63) - 1 + 1000));
    EXPECT_FALSE(DiskBudget("/").fits(DiskBudget::total(1ull << 63, 1ull << 63)));
}

TEST(DiskBudgetTest, AFileSystemThatCannotBeAskedRefusesNothing) {
    testing_support::TempDir dir;
    DiskBudget budget(dir.file("missing/deeper"));
    EXPECT_TRUE(budget.fits(1ull << 60));
    EXPECT_TRUE(budget.spend(1ull << 40));
}

}  // namespace
