/*
 * Checks the accepted-release record through real files in temporary folders: that it only rises,
 * that damaged content reads as no version, and that odd directory entries are replaced and not
 * written through. Most checks come in pairs, a read that shows the state and then a
 * recordAccepted that must repair or keep it.
 */
#include "config/ReleaseState.h"

#include <gtest/gtest.h>

#include "testing/HostileEntries.h"
#include "testing/TempDir.h"

namespace {

using testing_support::Hostile;
using testing_support::TempDir;

TEST(ReleaseStateTest, KeepsTheHighestVersionAccepted) {
    TempDir dir;
    ReleaseState state(dir.path());
    // Starts at a value no case expects, so a call that leaves its output untouched is noticed.
    unsigned long long version = 99;
    EXPECT_TRUE(state.highestAccepted(version));
    EXPECT_EQ(0u, version);

    struct Step {
        unsigned long long accepted;
        unsigned long long recorded;
    };
    // The 3 after a 5 must succeed without lowering the record. The last step is the largest
    // value, whose twenty digits and line feed just fill the record.
    const Step steps[] = {{5, 5}, {3, 5}, {5, 5}, {6, 6}, {18446744073709551615ULL, 18446744073709551615ULL}};
    for (const Step& s : steps) {
        EXPECT_TRUE(state.recordAccepted(s.accepted)) << s.accepted;
        // Read through a new object, so the answer comes from the file and not from the one that
        // wrote it.
        EXPECT_TRUE(ReleaseState(dir.path()).highestAccepted(version));
        EXPECT_EQ(s.recorded, version) << s.accepted;
    }
    EXPECT_EQ("18446744073709551615\n", testing_support::readFile(dir.path() + "/acceptedrelease.txt"));
}

TEST(ReleaseStateTest, ARecordWithoutAVersionReadsAsNoneAndIsReplaced) {
    // Each text breaks one rule: too short, no line feed, a line feed among the digits, a letter,
    // a sign, a space, or a number one above the largest value.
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

// Never followed, never blocking, never read past its size: counts as a
// damaged record, and the next record replaces the entry itself.
TEST(ReleaseStateTest, ARecordThatIsNoRegularFileOfItsOwnIsDamagedAndReplaced) {
    for (Hostile kind : testing_support::allHostileEntries()) {
        TempDir dir;
        const std::string outside = dir.file("outside");
        ASSERT_TRUE(testing_support::writeFile(outside, "7\n"));
        const std::string path = dir.path() + "/acceptedrelease.txt";
        ASSERT_TRUE(testing_support::makeHostileEntry(kind, path, outside));
        ReleaseState state(dir.path());
        unsigned long long version = 99;
        std::string problem;
        const bool hardLink = kind == Hostile::HardLinkToOutside;
        // A second name of a file is still read: it holds a version.
        EXPECT_EQ(hardLink, state.highestAccepted(version, problem)) << describe(kind);
        EXPECT_EQ(hardLink ? 7u : 0u, version) << describe(kind);
        // Position 0 means that the problem starts with "is ", the form for a wrong kind of entry.
        // After a good read the problem is empty, so nothing is found.
        EXPECT_EQ(hardLink ? std::string::npos : 0u, problem.find("is ")) << describe(kind) << problem;
        EXPECT_TRUE(state.recordAccepted(9)) << describe(kind);
        EXPECT_EQ("9\n", testing_support::readFile(path)) << describe(kind);
        // The outside file must keep its 7: writing through a link, or into the shared file of a
        // hard link, would have changed it.
        EXPECT_EQ("7\n", testing_support::readFile(outside)) << describe(kind);
    }
}

TEST(ReleaseStateTest, AFolderThatCannotBeWrittenFailsTheRecord) {
    TempDir dir;
    // The folder does not exist, so there is no higher record to stop at and the write itself has
    // to fail.
    ReleaseState state(dir.path() + "/missing");
    EXPECT_FALSE(state.recordAccepted(1));
}

}  // namespace
