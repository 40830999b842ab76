#include "config/ReleaseState.h"

#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace {

using testing_support::TempDir;

TEST(ReleaseStateTest, KeepsTheHighestVersionAccepted) {
    TempDir dir;
    ReleaseState state(dir.path());
    unsigned long long version = 99;
    EXPECT_TRUE(state.highestAccepted(version));
    EXPECT_EQ(0u, version);

    struct Step {
        unsigned long long accepted;
        unsigned long long recorded;
    };
    const Step steps[] = {{5, 5}, {3, 5}, {5, 5}, {6, 6}, {18446744073709551615ULL, 18446744073709551615ULL}};
    for (const Step& s : steps) {
        EXPECT_TRUE(state.recordAccepted(s.accepted)) << s.accepted;
        EXPECT_TRUE(ReleaseState(dir.path()).highestAccepted(version));
        EXPECT_EQ(s.recorded, version) << s.accepted;
    }
    EXPECT_EQ("18446744073709551615\n", testing_support::readFile(dir.path() + "/acceptedrelease.txt"));
}

TEST(ReleaseStateTest, ARecordWithoutAVersionReadsAsNoneAndIsReplaced) {
    for (const char* text : {"", "\n", "12", "12\n\n", "x\n", "-1\n", " 1\n", "18446744073709551616\n"}) {
        TempDir dir;
        ASSERT_TRUE(testing_support::writeFile(dir.path() + "/acceptedrelease.txt", text));
        ReleaseState state(dir.path());
        unsigned long long version = 99;
        EXPECT_FALSE(state.highestAccepted(version)) << text;
        EXPECT_EQ(0u, version) << text;
        EXPECT_TRUE(state.recordAccepted(2)) << text;
        EXPECT_TRUE(state.highestAccepted(version)) << text;
        EXPECT_EQ(2u, version) << text;
    }
}

TEST(ReleaseStateTest, AFolderThatCannotBeWrittenFailsTheRecord) {
    TempDir dir;
    ReleaseState state(dir.path() + "/missing");
    EXPECT_FALSE(state.recordAccepted(1));
}

}  // namespace
