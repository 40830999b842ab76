#include "main/UpdateLoopGuard.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace {

using testing_support::TempDir;

TEST(UpdateLoopGuardTest, ThreeHandOversWithinTenMinutesCloseItUntilJavaStarts) {
    TempDir temp;
    UpdateLoopGuard guard(temp.path());
    const long long t0 = 1'800'000'000;
    EXPECT_FALSE(guard.mustNotHandOver(t0));
    guard.recordHandOver(t0);
    guard.recordHandOver(t0 + 100);
    EXPECT_FALSE(guard.mustNotHandOver(t0 + 200));
    guard.recordHandOver(t0 + 200);
    EXPECT_TRUE(guard.mustNotHandOver(t0 + 300));
    EXPECT_TRUE(UpdateLoopGuard(temp.path()).mustNotHandOver(t0 + 599)) << "kept in the file";
    EXPECT_FALSE(guard.mustNotHandOver(t0 + 600)) << "the first has left the ten minutes";

    guard.recordJavaStart();
    EXPECT_FALSE(guard.mustNotHandOver(t0 + 300));
    EXPECT_FALSE(std::filesystem::exists(temp.file("handovers.txt")));
}

TEST(UpdateLoopGuardTest, DamagedFileOrClockSetBackCountsNothing) {
    TempDir temp;
    UpdateLoopGuard guard(temp.path());
    const long long t0 = 1'800'000'000;
    ASSERT_TRUE(testing_support::writeFile(temp.file("handovers.txt"), "garbage\n1\n2\n"));
    EXPECT_FALSE(guard.mustNotHandOver(t0));
    for (int i = 0; i < 3; ++i) guard.recordHandOver(t0 + 1000);
    EXPECT_TRUE(guard.mustNotHandOver(t0 + 1000));
    EXPECT_FALSE(guard.mustNotHandOver(t0)) << "hand-overs in the future do not count";
    EXPECT_FALSE(UpdateLoopGuard(temp.file("missing")).mustNotHandOver(t0));
}

}  // namespace
