/*
 * Drives the guard with made-up times against a real file in a temporary folder, so no test waits
 * or depends on the clock. The tests cover the edges of the window, the reset by a Java start,
 * damaged content, extreme numbers and entries that are not regular files. Several also read the
 * file back, because recording both filters and replaces it.
 */
#include "main/UpdateLoopGuard.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "testing/HostileEntries.h"
#include "testing/TempDir.h"
#include "util/LogFile.h"

namespace {

using testing_support::Hostile;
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
    // A second guard shares nothing with the first but the folder. At t0 + 599 the window begins
    // after t0 - 1, so t0 still counts as the third.
    EXPECT_TRUE(UpdateLoopGuard(temp.path()).mustNotHandOver(t0 + 599)) << "kept in the file";
    // The lower bound is exclusive: t0 is no longer greater than t0 + 600 - 600, which leaves two.
    EXPECT_FALSE(guard.mustNotHandOver(t0 + 600)) << "the first has left the ten minutes";

    guard.recordJavaStart();
    // The same moment was refused above, so only the removed record can explain the change.
    EXPECT_FALSE(guard.mustNotHandOver(t0 + 300));
    EXPECT_FALSE(std::filesystem::exists(temp.file("handovers.txt")));
}

TEST(UpdateLoopGuardTest, DamagedFileOrClockSetBackCountsNothing) {
    TempDir temp;
    UpdateLoopGuard guard(temp.path());
    const long long t0 = 1'800'000'000;
    // Parsing ends at the first word, so the numbers after it are never reached.
    ASSERT_TRUE(testing_support::writeFile(temp.file("handovers.txt"), "garbage\n1\n2\n"));
    EXPECT_FALSE(guard.mustNotHandOver(t0));
    // Equal times are separate lines and count separately; the first call also drops the damaged
    // text.
    for (int i = 0; i < 3; ++i) guard.recordHandOver(t0 + 1000);
    EXPECT_TRUE(guard.mustNotHandOver(t0 + 1000));
    EXPECT_FALSE(guard.mustNotHandOver(t0)) << "hand-overs in the future do not count";
    EXPECT_FALSE(UpdateLoopGuard(temp.file("missing")).mustNotHandOver(t0));
}

// Any number a damaged file holds is compared without overflow: the most
// negative one is a time long gone, the largest one a time to come.
TEST(UpdateLoopGuardTest, TheLargestNumbersCountAsTimesOutsideTheWindow) {
    TempDir temp;
    const long long t0 = 1'800'000'000;
    for (const char* text : {"-9223372036854775808", "9223372036854775807"}) {
        const std::string time = text;
        // Three copies, so that the guard would close if the number were counted.
        ASSERT_TRUE(testing_support::writeFile(temp.file("handovers.txt"), time + "\n" + time + "\n" + time + "\n"));
        UpdateLoopGuard guard(temp.path());
        EXPECT_FALSE(guard.mustNotHandOver(t0)) << time;
        guard.recordHandOver(t0);
        // Recording carries over only times inside the window, so the new one stands alone.
        EXPECT_EQ(std::to_string(t0) + "\n", testing_support::readFile(temp.file("handovers.txt"))) << time;
    }
}

// A record that is no regular file of its own counts no hand-overs, says so
// once, and the next record replaces the entry itself.
TEST(UpdateLoopGuardTest, ARecordThatIsNoRegularFileOfItsOwnCountsNothing) {
    const long long t0 = 1'800'000'000;
    // Enough current entries to close the guard if a link to them were followed.
    const std::string threeHandOvers = std::to_string(t0) + "\n" + std::to_string(t0) + "\n" +
                                       std::to_string(t0) + "\n";
    for (Hostile kind : testing_support::allHostileEntries()) {
        if (kind == Hostile::HardLinkToOutside) continue;  // read as it is, written anew
        TempDir temp;
        const std::string outside = temp.file("outside");
        ASSERT_TRUE(testing_support::writeFile(outside, threeHandOvers));
        const std::string path = temp.file("handovers.txt");
        ASSERT_TRUE(testing_support::makeHostileEntry(kind, path, outside));
        {
            // Declared before the guard, which keeps a pointer to it; the block ends both before
            // the log file is read.
            LogFile log(temp.file("log.txt"), false, false);
            UpdateLoopGuard guard(temp.path(), &log);
            EXPECT_FALSE(guard.mustNotHandOver(t0)) << describe(kind);
            guard.recordHandOver(t0);
        }
        // Asking and recording each read the bad entry, yet the log holds a single line.
        EXPECT_EQ(std::vector<std::string>{"Ignored " + path + ": it is " +
                                           (kind == Hostile::Fifo ? "not a regular file"
                                                                  : "a symbolic link")},
                  testing_support::readLines(temp.file("log.txt")))
            << describe(kind);
        EXPECT_EQ(std::to_string(t0) + "\n", testing_support::readFile(path)) << describe(kind);
        // A write through a link would also satisfy the check above; the untouched target shows
        // that the link itself was replaced.
        EXPECT_EQ(threeHandOvers, testing_support::readFile(outside)) << describe(kind);
    }
}

}  // namespace
