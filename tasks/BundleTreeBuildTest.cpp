#include "tasks/BundleTreeBuild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "testing/BundleTreeRelease.h"
#include "testing/LogLines.h"
#include "testing/TempDir.h"
#include "util/LogFile.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;

// Writes the file, its folders made first.
void writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(testing_support::writeFile(path, bytes)) << path;
}

// An installed bundle and a new release of it, both small trees of files.
class BundleTreeBuildTest : public ::testing::Test {
protected:
    BundleTreeBuildTest() {
        for (const std::string& bundle : {installed(), next()}) {
            writeFile(bundle + "/Contents/MacOS/launcher", "launcher");
            for (int i = 0; i < 40; ++i)
                writeFile(bundle + "/Contents/runtime/jre-x64/" + (bundle == next() ? "18" : "17") +
                              "/legal/java.base/file" + std::to_string(i) + ".md",
                          "license " + std::to_string(i));
        }
        writeFile(next() + "/Contents/runtime/jre-x64/18/lib/changed", std::string(5000, 'b'));
        writeFile(installed() + "/Contents/runtime/jre-x64/17/lib/changed", std::string(5000, 'a'));
    }

    std::string installed() const { return mDir.path() + "/installed/Orvanta.app"; }
    std::string next() const { return mDir.path() + "/next/Orvanta.app"; }

    BundleTree treeOf(const testing_support::TreeRelease& release) const {
        return BundleTree::of(R"({"osx": {"tree": )" + release.tree + "}}", "osx");
    }

    TempDir mDir;
    LogFile mLog{mDir.file("log.txt"), false, false};
};

TEST_F(BundleTreeBuildTest, CopiesUnchangedFilesAndPatchesChangedOnes) {
    testing_support::TreeRelease release;
    ASSERT_TRUE(testing_support::writeTreeRelease(installed(), next(),
                                                  {{"Contents/runtime/jre-x64/18", "Contents/runtime/jre-x64/17"}}, {},
                                                  mDir.file("site"), "https://127.0.0.1/tree", release))
        << release.problem;
    const BundleTree tree = treeOf(release);
    ASSERT_TRUE(tree.usable()) << tree.problem();
    BundleTreeBuild build(tree, installed() + "/Contents", mLog);
    ASSERT_EQ("", build.plan());
    ASSERT_EQ(1u, build.fetches().size());
    EXPECT_EQ("", build.checkSpace());
    ASSERT_EQ("", build.copyUnchanged());
    const BundleTreeBuild::Fetch& fetch = build.fetches()[0];
    fs::create_directories(fs::path(fetch.downloadPath).parent_path());
    fs::copy_file(mDir.file("site") + "/" + release.fetched.begin()->second, fetch.downloadPath);
    ASSERT_EQ("", build.apply(0));
    EXPECT_EQ(std::string(5000, 'b'),
              readFile(installed() + "/.update-tree/Contents/runtime/jre-x64/18/lib/changed"));
    EXPECT_EQ("license 39", readFile(installed() + "/.update-tree/Contents/runtime/jre-x64/18/legal/java.base/file39.md"));
    EXPECT_FALSE(fs::exists(fetch.downloadPath)) << "applied, the download goes";
    build.discard();
    EXPECT_FALSE(fs::exists(installed() + "/.update-tree"));
}

}  // namespace
