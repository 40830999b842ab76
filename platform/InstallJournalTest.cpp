/*
 * Exercises the journal on real files: a round trip with removal, entries and texts that must be
 * refused, and unusual filesystem entries at the journal's path. A last test checks the derived
 * paths as plain strings, without touching the disk. The file tests work in temporary directories,
 * so they share no state.
 */
#include "platform/InstallJournal.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "testing/HostileEntries.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Hostile;
using testing_support::TempDir;

TEST(InstallJournalTest, WrittenEntriesReadBackInOrderAndRemovalLeavesNothing) {
    TempDir temp;
    InstallJournal journal(temp.file("j"));
    EXPECT_FALSE(journal.exists());
    InstallJournal::Entries entries;
    EXPECT_FALSE(journal.read(entries));

    // The repeated key shows that duplicates and their order survive, and the last value that only
    // the first '=' separates.
    const InstallJournal::Entries written{
        {"piece", "application"}, {"carry", "runtime"}, {"carry", "Resources"}, {"path", "/a b/c=d"}};
    ASSERT_TRUE(journal.write(written));
    ASSERT_TRUE(journal.read(entries));
    EXPECT_EQ(written, entries);
    EXPECT_EQ("application", InstallJournal::value(entries, "piece"));
    EXPECT_EQ("/a b/c=d", InstallJournal::value(entries, "path"));
    EXPECT_EQ("", InstallJournal::value(entries, "missing"));
    EXPECT_EQ((std::vector<std::string>{"runtime", "Resources"}), InstallJournal::values(entries, "carry"));

    EXPECT_TRUE(journal.remove());
    EXPECT_TRUE(journal.remove()) << "removing what is gone is no failure";
    // An empty directory means that the durable write left no helper file beside the journal
    // either.
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(InstallJournalTest, RefusesWhatItCouldNotReadBack) {
    TempDir temp;
    InstallJournal journal(temp.file("j"));
    EXPECT_FALSE(journal.write({{"key", "two\nlines"}}));
    EXPECT_FALSE(journal.write({{"a=b", "value"}}));
    // Both refusals must come before anything is created at the path.
    EXPECT_FALSE(journal.exists());

    struct Case {
        const char* what;
        const char* bytes;
    };
    // Each text breaks one rule of the reader. The empty one has no lines at all, so the end line
    // is never seen.
    const Case cases[] = {
        {"no end line", "piece=application\n"},
        {"text after the end", "piece=application\nend\nmore=1\n"},
        {"a line without =", "piece\nend\n"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(testing_support::writeFile(journal.path(), c.bytes));
        InstallJournal::Entries entries{{"stale", "x"}};
        EXPECT_FALSE(journal.read(entries)) << c.what;
    }
}

TEST(InstallJournalTest, AJournalThatIsNoRegularFileOfItsOwnIsNoRecord) {
    for (Hostile kind : testing_support::allHostileEntries()) {
        if (kind == Hostile::HardLinkToOutside) continue;  // a whole record, read as such
        TempDir temp;
        const std::string outside = temp.file("outside");
        // The outside file holds a whole record, so a read that followed a link to it would
        // succeed and fail the test.
        ASSERT_TRUE(testing_support::writeFile(outside, "piece=application\nend\n"));
        InstallJournal journal(temp.file("j"));
        ASSERT_TRUE(testing_support::makeHostileEntry(kind, journal.path(), outside));
        InstallJournal::Entries entries;
        EXPECT_FALSE(journal.read(entries)) << describe(kind);
        // Writing must put an ordinary file in place of the entry, which the read after it
        // confirms. The outside file keeping its old text shows that the write did not go through
        // a link.
        EXPECT_TRUE(journal.write({{"piece", "runtime"}})) << describe(kind);
        EXPECT_TRUE(journal.read(entries)) << describe(kind);
        EXPECT_EQ("piece=application\nend\n", testing_support::readFile(outside)) << describe(kind);
    }
}

TEST(InstallJournalTest, PlacesOfTheBundleAndTheRuntime) {
    // The folder name must match exactly, including case, so "contents" gives no bundle. A bare
    // "Contents" has no slash and therefore no parent to name, while "/Contents" has the root as
    // its parent.
    const struct {
        const char* applicationDir;
        const char* bundle;
    } cases[] = {
        {"/x/Orvanta.app/Contents", "/x/Orvanta.app"},
        {"/x/Orvanta.app/Contents/", "/x/Orvanta.app"},
        {"/Contents", "/"},
        {"/x/Orvanta.app/contents", ""},
        {"/x/App", ""},
        {"Contents", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bundle, InstallJournal::bundleOfApplicationDir(c.applicationDir)) << c.applicationDir;
    EXPECT_EQ("/b/.update.journal", InstallJournal::forBundle("/b").path());
    EXPECT_EQ("/b/.update", InstallJournal::bundleStagingPath("/b"));
    EXPECT_EQ("/k/.install.journal", InstallJournal::forRuntime("/k").path());
}

}  // namespace
