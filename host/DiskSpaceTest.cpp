/*
 * Checks that a path and a descriptor for one folder give nearly the same free space, and that bad
 * arguments give none.
 */
#include "host/DiskSpace.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/TempDir.h"

TEST(DiskSpaceTest, AFolderAndItsDescriptorReportTheSameFileSystem) {
    testing_support::TempDir dir;
    std::optional<unsigned long long> byPath = host::freeBytes(dir.path());
    ASSERT_TRUE(byPath.has_value());
    EXPECT_GT(*byPath, 0u);
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::optional<unsigned long long> byFd = host::freeBytesOf(fd);
    close(fd);
    ASSERT_TRUE(byFd.has_value());
    // Other writers may change the figure between the two calls, never by much.
    const unsigned long long slack = 64ull << 20;
    // The smaller is taken from the larger, since an unsigned difference below zero would wrap to
    // a huge value.
    EXPECT_LT(*byPath > *byFd ? *byPath - *byFd : *byFd - *byPath, slack);
}

TEST(DiskSpaceTest, AMissingPathHasNoFigure) {
    testing_support::TempDir dir;
    EXPECT_FALSE(host::freeBytes(dir.path() + "/missing/deeper").has_value());
    EXPECT_FALSE(host::freeBytesOf(-1).has_value());
}
