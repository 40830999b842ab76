/*
 * Tests the build against small real bundles in a temporary folder. The fixture writes an
 * installed bundle and its successor, a helper turns the pair into a file listing with its
 * downloads, and the tests drive plan(), copyUnchanged() and apply() in the order the task uses.
 * No download runs: a test copies the file from the release's site folder to the path the plan
 * names. The last test stands apart, on a small mounted disk of its own, and looks at the space
 * check.
 */
#include "tasks/BundleTreeBuild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <string>

#include "testing/BundleTreeRelease.h"
#include "testing/LogLines.h"
#include "testing/SmallDisk.h"
#include "testing/TempDir.h"
#include "util/LogFile.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;

// Writes the file, its folders made first.
void writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    // A fatal assertion leaves just this helper; the test that called it runs on, marked as
    // failed.
    ASSERT_TRUE(testing_support::writeFile(path, bytes)) << path;
}

// An installed bundle and a new release of it, both small trees of files.
class BundleTreeBuildTest : public ::testing::Test {
protected:
    BundleTreeBuildTest() {
        // The bundles differ in the version folder, 17 against 18, and in one file. The launcher
        // is therefore found at its own path, while the forty license files are found only by
        // looking into the other version's folder.
        for (const std::string& bundle : {installed(), next()}) {
            writeFile(bundle + "/Contents/MacOS/launcher", "launcher");
            for (int i = 0; i < 40; ++i)
                writeFile(bundle + "/Contents/runtime/jre-x64/" + (bundle == next() ? "18" : "17") +
                              "/legal/java.base/file" + std::to_string(i) + ".md",
                          "license " + std::to_string(i));
        }
        // Both versions of this file have 5000 bytes, so the size alone would not show the change.
        writeFile(next() + "/Contents/runtime/jre-x64/18/lib/changed", std::string(5000, 'b'));
        writeFile(installed() + "/Contents/runtime/jre-x64/17/lib/changed", std::string(5000, 'a'));
    }

    std::string installed() const { return mDir.path() + "/installed/Orvanta.app"; }
    std::string next() const { return mDir.path() + "/next/Orvanta.app"; }

    BundleTree treeOf(const testing_support::TreeRelease& release) const {
        // Wraps the bare list of files in the platform entry that the parser looks up.
        return BundleTree::of(R"({"osx": {"tree": )" + release.tree + "}}", "osx");
    }

    TempDir mDir;
    // Declared after mDir, because its path comes from there and members are initialised in order
    // of declaration; it is also destroyed first, before the folder.
    LogFile mLog{mDir.file("log.txt"), false, false};
};

// Goes through the whole life of a build: of 42 listed files 41 are copied and one is patched, and
// discarding removes the folder.
TEST_F(BundleTreeBuildTest, CopiesUnchangedFilesAndPatchesChangedOnes) {
    testing_support::TreeRelease release;
    // The pair of folders tells the release which installed runtime the new one is to be patched
    // from.
    ASSERT_TRUE(testing_support::writeTreeRelease(installed(), next(),
                                                  {{"Contents/runtime/jre-x64/18", "Contents/runtime/jre-x64/17"}}, {},
                                                  mDir.file("site"), "https://127.0.0.1/tree", release))
        << release.problem;
    const BundleTree tree = treeOf(release);
    ASSERT_TRUE(tree.usable()) << tree.problem();
    BundleTreeBuild build(tree, installed() + "/Contents", mLog);
    ASSERT_EQ("", build.plan());
    // The changed file alone; a failure here would mean that files of version 17 were not
    // recognised as those of 18.
    ASSERT_EQ(1u, build.fetches().size());
    EXPECT_EQ("", build.checkSpace());
    ASSERT_EQ("", build.copyUnchanged());
    const BundleTreeBuild::Fetch& fetch = build.fetches()[0];
    fs::create_directories(fs::path(fetch.downloadPath).parent_path());
    // Takes the place of the download task, which would leave the checked file at this path.
    fs::copy_file(mDir.file("site") + "/" + release.fetched.begin()->second, fetch.downloadPath);
    ASSERT_EQ("", build.apply(0));
    EXPECT_EQ(std::string(5000, 'b'),
              readFile(installed() + "/.update-tree/Contents/runtime/jre-x64/18/lib/changed"));
    // This file exists in the installed bundle only below 17, so it shows the copy moving to the
    // new version's folder.
    EXPECT_EQ("license 39", readFile(installed() + "/.update-tree/Contents/runtime/jre-x64/18/legal/java.base/file39.md"));
    EXPECT_FALSE(fs::exists(fetch.downloadPath)) << "applied, the download goes";
    build.discard();
    EXPECT_FALSE(fs::exists(installed() + "/.update-tree"));
}


// Modes are changed in the new bundle before the release is written, so the listing carries them
// while the installed files keep their own. One patched and one copied file are checked, since
// apply() and copyFile() set modes separately.
TEST_F(BundleTreeBuildTest, BuiltFilesTakeTheListedModes) {
    fs::permissions(next() + "/Contents/runtime/jre-x64/18/lib/changed", static_cast<fs::perms>(0755));
    fs::permissions(next() + "/Contents/runtime/jre-x64/18/legal/java.base/file1.md", static_cast<fs::perms>(0444));
    testing_support::TreeRelease release;
    ASSERT_TRUE(testing_support::writeTreeRelease(installed(), next(),
                                                  {{"Contents/runtime/jre-x64/18", "Contents/runtime/jre-x64/17"}}, {},
                                                  mDir.file("site"), "https://127.0.0.1/tree", release))
        << release.problem;
    BundleTreeBuild build(treeOf(release), installed() + "/Contents", mLog);
    ASSERT_EQ("", build.plan());
    ASSERT_EQ("", build.copyUnchanged());
    const BundleTreeBuild::Fetch& fetch = build.fetches()[0];
    fs::create_directories(fs::path(fetch.downloadPath).parent_path());
    fs::copy_file(mDir.file("site") + "/" + release.fetched.begin()->second, fetch.downloadPath);
    ASSERT_EQ("", build.apply(0));
    const auto modeOf = [](const std::string& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        // Keeps the permission and special bits and drops the file type that st_mode also holds.
        return static_cast<unsigned>(info.st_mode & 07777);
    };
    const std::string built = installed() + "/.update-tree/Contents/runtime/jre-x64/18";
    EXPECT_EQ(0755u, modeOf(built + "/lib/changed")) << "patched";
    EXPECT_EQ(0444u, modeOf(built + "/legal/java.base/file1.md")) << "copied";
    EXPECT_EQ(0644u, modeOf(built + "/legal/java.base/file2.md")) << "copied";
}

// Three faults against one listing. The first two cases put the installed file back at the end, so
// that the next one meets its own fault alone.
TEST_F(BundleTreeBuildTest, WhatCannotBeMadeEndsThePlanAndAFileThatChangesEndsTheCopy) {
    testing_support::TreeRelease release;
    ASSERT_TRUE(testing_support::writeTreeRelease(installed(), next(),
                                                  {{"Contents/runtime/jre-x64/18", "Contents/runtime/jre-x64/17"}}, {},
                                                  mDir.file("site"), "https://127.0.0.1/tree", release))
        << release.problem;
    const BundleTree tree = treeOf(release);
    {
        // The installed file a patch starts from is another one.
        writeFile(installed() + "/Contents/runtime/jre-x64/17/lib/changed", "something else");
        BundleTreeBuild build(tree, installed() + "/Contents", mLog);
        // The text names the listed path under 18, although the file that was read lies under 17.
        // It was readable, which selects this message over the one for a missing file.
        EXPECT_EQ("the installed Contents/runtime/jre-x64/18/lib/changed is not one a listed patch starts from",
                  build.plan());
        writeFile(installed() + "/Contents/runtime/jre-x64/17/lib/changed", std::string(5000, 'a'));
    }
    {
        // An unchanged file that is gone, with no whole copy listed.
        fs::remove(installed() + "/Contents/MacOS/launcher");
        BundleTreeBuild build(tree, installed() + "/Contents", mLog);
        // The launcher lies outside any runtime, so its own path is the sole candidate, and
        // nothing readable is found.
        EXPECT_EQ("the installed Contents/MacOS/launcher is missing or unreadable, and no whole copy is listed",
                  build.plan());
        writeFile(installed() + "/Contents/MacOS/launcher", "launcher");
    }
    {
        // Changed after the plan: the copy is checked as it is written.
        BundleTreeBuild build(tree, installed() + "/Contents", mLog);
        ASSERT_EQ("", build.plan());
        // The same length with one letter changed, so the hash has to find it.
        writeFile(installed() + "/Contents/MacOS/launcher", "launcheR");
        EXPECT_EQ("the installed Contents/MacOS/launcher changed while it was copied", build.copyUnchanged());
        // The copy failed before its commit, so no file appears under the final name.
        EXPECT_FALSE(fs::exists(installed() + "/.update-tree/Contents/MacOS/launcher"));
    }
}

// Checks both halves of the clearing in copyUnchanged(): downloads are sorted by name, while the
// tree goes as a whole.
TEST_F(BundleTreeBuildTest, ADownloadThePlanContinuesIsKeptAnyOtherGoes) {
    testing_support::TreeRelease release;
    ASSERT_TRUE(testing_support::writeTreeRelease(installed(), next(),
                                                  {{"Contents/runtime/jre-x64/18", "Contents/runtime/jre-x64/17"}}, {},
                                                  mDir.file("site"), "https://127.0.0.1/tree", release))
        << release.problem;
    BundleTreeBuild build(treeOf(release), installed() + "/Contents", mLog);
    ASSERT_EQ("", build.plan());
    // What an earlier run left: a part of this plan's download, one of
    // another release's, and a tree half built.
    const std::string downloads = installed() + "/.update-tree/downloads/";
    // The name depends on the plan, so the plan has to be made before the leftovers can be laid
    // out.
    const std::string continued = build.fetches()[0].downloadPath;
    writeFile(continued + ".partial", "the first bytes");
    writeFile(continued + ".partial.record", "its record");
    // Shaped like a download's name, but not the hash of anything this plan fetches.
    writeFile(downloads + std::string(64, 'e') + ".partial", "another release's");
    writeFile(installed() + "/.update-tree/Contents/MacOS/launcher", "half");
    ASSERT_EQ("", build.copyUnchanged());
    EXPECT_EQ("the first bytes", readFile(continued + ".partial"));
    EXPECT_TRUE(fs::exists(continued + ".partial.record"));
    EXPECT_FALSE(fs::exists(downloads + std::string(64, 'e') + ".partial"));
    // The launcher is copied again in full, which shows that the half-written one was not kept.
    EXPECT_EQ("launcher", readFile(installed() + "/.update-tree/Contents/MacOS/launcher")) << "the tree made anew";
}

// Needs a file system of known size, as the outcome depends on the free room; it is skipped where
// one cannot be mounted.
TEST(BundleTreeBuildSpaceTest, ATreeThatDoesNotFitIsRefusedBeforeAnythingIsWritten) {
    testing_support::SmallDisk disk(48ull << 20);
    if (!disk.available()) GTEST_SKIP() << "mounting a small disk needs root";
    fs::create_directories(disk.file("Orvanta.app/Contents/MacOS"));
    ASSERT_TRUE(testing_support::writeFile(disk.file("Orvanta.app/Contents/MacOS/launcher"), "launcher"));
    LogFile log(disk.file("log.txt"), false, false);
    // A well-formed hash is all the listing needs here, since nothing is fetched or compared with
    // it.
    const std::string hash(64, 'a');
    struct Case {
        const char* what;
        unsigned long long size;
        bool fits;
    };
    // The disk keeps 32 MiB of its 48 free.
    const Case cases[] = {{"a small tree", 1ull << 20, true}, {"a tree larger than the room", 20ull << 20, false}};
    // At most 16 MiB are left to use. The needed room is the tree plus its 1000-byte download, so
    // 1 MiB fits and 20 MiB does not.
    for (const Case& c : cases) {
        const BundleTree tree = BundleTree::of(
            R"({"osx": {"tree": [{"path": "Contents/runtime/jre-x64/17/lib/modules", "size": )" +
                std::to_string(c.size) + R"(, "mode": "0644", "sha256": ")" + hash +
                R"(", "whole": {"method": "zstd", "url": "https://127.0.0.1/m", "size": 1000, "sha256": ")" + hash +
                R"("}}]}})",
            "osx");
        ASSERT_TRUE(tree.usable()) << tree.problem();
        BundleTreeBuild build(tree, disk.file("Orvanta.app/Contents"), log);
        // The plan succeeds although no runtime is installed, because the listing offers the file
        // whole; the refusal can then come from the space check alone.
        ASSERT_EQ("", build.plan()) << c.what;
        EXPECT_EQ(c.fits, build.checkSpace().empty()) << c.what << ": " << build.checkSpace();
        // Neither plan() nor checkSpace() makes the build's folder, whichever way the check goes.
        EXPECT_FALSE(fs::exists(disk.file("Orvanta.app/.update-tree"))) << c.what;
    }
}
}  // namespace
