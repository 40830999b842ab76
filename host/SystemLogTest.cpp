#include "host/SystemLog.h"

#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace {

TEST(SystemLogTest, WritesTheLineAndOneLineEndToStandardError) {
    testing_support::TempDir dir;
    const std::string err = dir.file("stderr.txt");
    ASSERT_EQ(0, testing_support::runCommand("'" ORVANTA_EXECUTABLE_PROBE
                                             "' log 'Found executable path: /tmp/a %d' 2> '" +
                                             err + "'"));
    EXPECT_EQ("Found executable path: /tmp/a %d\n", testing_support::readFile(err));
}

}  // namespace
