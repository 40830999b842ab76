/*
 * Compares the version text with what the uname command prints for the same two fields.
 */
#include "host/SystemVersion.h"

#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace {

TEST(SystemVersionTest, IsTheKernelNameAndRelease) {
    testing_support::TempDir dir;
    const std::string out = dir.file("uname.txt");
    // This printf format ends without a line feed, so the file matches byte for byte.
    ASSERT_EQ(0, testing_support::runCommand("printf '%s %s' \"$(uname -s)\" \"$(uname -r)\" > '" +
                                             out + "'"));
    EXPECT_EQ(testing_support::readFile(out), host::operatingSystemVersion());
}

}  // namespace
