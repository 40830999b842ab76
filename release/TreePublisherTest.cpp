/*
 * Runs the release tool on a pair of bundles and checks what it leaves behind: the tree in the
 * manifest, the downloads in the output folder and the messages. The fixture builds the pair,
 * reads the manifest back and remakes files from their downloads. The tests then cover edited,
 * added and unchanged files, a renamed runtime folder, and the runs in which no tree is listed or
 * the previous bundle is refused. The last test needs no bundle and checks the path rule for
 * class-data archives alone.
 */
#include "release/TreePublisher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <json/reader.h>
#include <json/value.h>

#include "config/BundleTree.h"
#include "delta/FilePatchApplier.h"
#include "testing/ArchiveBuilders.h"
#include "testing/ReleaseToolFixture.h"
#include "util/SHA256.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// bundle() is the release being published and previous() the copy a player is taken to have. Each
// test calls makeTwoBundles() first and then changes the pair as it needs.
class TreePublisherTest : public ReleaseToolFixture {
public:
    // Names the folder of version 17, so for the new bundle it no longer fits once a test has
    // renamed that folder.
    std::string runtime(const std::string& bundle) const { return bundle + "/Contents/runtime/jre-x64/17"; }
    std::string previous() const { return mDir.file("Previous.app"); }

    // The previous bundle, then the new one: libjvm.so edited, a library
    // added, the class-data archive rebuilt, an executable whose mode lets
    // its group write.
    void makeTwoBundles() {
        const std::string library = compressibleBytes(300000, 3);
        ASSERT_TRUE(writeFile(runtime(bundle()) + "/lib/server/libjvm.so", library));
        ASSERT_TRUE(writeFile(runtime(bundle()) + "/lib/server/classes.jsa", compressibleBytes(50000, 4)));
        ASSERT_TRUE(writeFile(runtime(bundle()) + "/lib/jexec", "#!/bin/sh\n"));
        // The publisher compares contents, not modes, so jexec stays unchanged and is listed as
        // 0755, which is 0775 with the group's write bit masked out.
        fs::permissions(runtime(bundle()) + "/lib/jexec", fs::perms(0775));
        // Has to come before the edits below: what is written up to here is in both bundles, what
        // follows only in the new one.
        fs::copy(bundle(), previous(), fs::copy_options::recursive);
        std::string edited = library;
        // Changes one byte in every 4001 from 500 on, 75 in all for 300000 bytes, so the
        // differences are spread over the whole file.
        for (size_t at = 500; at < edited.size(); at += 4001) edited[at] = static_cast<char>(edited[at] ^ 0x11);
        // Moves everything behind it by 3000 bytes, so a small patch has to find old data at a new
        // offset.
        edited.insert(100000, compressibleBytes(3000, 9));
        ASSERT_TRUE(writeFile(runtime(bundle()) + "/lib/server/libjvm.so", edited));
        // New contents for the archive: only its local mark can now keep it from getting a
        // download.
        ASSERT_TRUE(writeFile(runtime(bundle()) + "/lib/server/classes.jsa", compressibleBytes(50000, 5)));
        // Has no counterpart in the previous bundle, so it can be offered whole but not as a
        // patch.
        ASSERT_TRUE(writeFile(runtime(bundle()) + "/lib/libnew.so", compressibleBytes(20000, 6)));
    }

    Json::Value publishedManifest() const {
        Json::Value m;
        // EXPECT and not ASSERT, since GoogleTest's fatal assertions work only in functions that
        // return void; a failed parse is recorded and the caller goes on.
        EXPECT_TRUE(Json::Reader().parse(readFile(manifestPath()), m));
        return m;
    }

    // The regular files of the bundle zip, as unzip lists them.
    std::set<std::string> zipFiles() const {
        const std::string listing = mDir.file("listing.txt");
        EXPECT_EQ(0, runCommand("unzip -Z1 " + shellQuote(zipPath()) + " > " + shellQuote(listing)));
        std::set<std::string> names;
        std::istringstream lines(readFile(listing));
        // Folder entries end in "/" and are left out, because the tree lists files only.
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line.back() != '/') names.insert(line);
        return names;
    }

    // Makes the file from one download of the tree, as the updater does.
    bool makes(const Json::Value& file, const Json::Value& download, const std::string& reference,
               std::string& why) const {
        FilePatchApplier::Plan plan;
        if (!FilePatchFormat::methodFromName(download["method"].asString(), plan.method)) {
            why = "unknown method";
            return false;
        }
        plan.reference = reference;
        // A "whole" download has no "from" and is made with an empty reference; a patch names the
        // digest its reference must have.
        plan.referenceSha256 = download.isMember("from") ? download["from"].asString() : "";
        plan.output = mDir.file("made");
        plan.targetSize = file["size"].asUInt64();
        plan.targetSha256 = file["sha256"].asString();
        plan.reserve = 0;
        // The URL's last segment, decoded, is the name of the file in the output folder, so the
        // download is read from disk and not fetched.
        std::string name;
        UrlPath::decodeSegment(UrlPath::lastSegment(download["url"].asString()), name);
        const std::string path = out() + "/" + name;
        // Checks the download itself before it is applied: its hash and size must be the
        // manifest's, and its name must hold that hash between two dots.
        if (SHA256::fromFile(path) != download["sha256"].asString() ||
            fs::file_size(path) != download["size"].asUInt64() ||
            name.find("." + download["sha256"].asString() + ".") == std::string::npos) {
            why = name + " is not named by its content, or its size or hash are not the manifest's";
            return false;
        }
        FilePatchApplier applier(plan);
        const bool made = applier.applyFile(path);
        why = applier.reason();
        applier.discard();
        return made;
    }
};

TEST_F(TreePublisherTest, ListsEveryFileOfTheZipWithPatchesFromThePreviousBundle) {
    makeTwoBundles();
    std::vector<std::string> arguments = publishArguments();
    // The mirror address should give each download exactly one entry under "mirrors", which is
    // checked below.
    arguments.insert(arguments.end(), {"--bundle-from", previous(), "--mirror-url", "https://mirror.test/m"});
    ToolRun run = tool(arguments);
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("a player of the previous bundle fetches")) << run.err;
    const Json::Value m = publishedManifest();
    const Json::Value& tree = m["osx"]["tree"];
    ASSERT_TRUE(tree.isArray());
    std::set<std::string> listed;
    std::map<std::string, Json::Value> byPath;
    for (const Json::Value& file : tree) {
        listed.insert(file["path"].asString());
        byPath[file["path"].asString()] = file;
        const std::string path = bundle() + "/" + file["path"].asString();
        EXPECT_EQ(fs::file_size(path), file["size"].asUInt64()) << path;
        EXPECT_EQ(SHA256::fromFile(path), file["sha256"].asString()) << path;
    }
    // Comparing the sets finds both a file of the zip that is not listed and a listed path that
    // the zip lacks.
    EXPECT_EQ(zipFiles(), listed);
    // The updater's reader takes the listing whole.
    const BundleTree read = BundleTree::of(readFile(manifestPath()), "osx");
    EXPECT_TRUE(read.usable()) << read.problem();
    EXPECT_EQ(listed.size(), read.files().size());

    const std::string lib = "Contents/runtime/jre-x64/17/lib/";
    // The mode a file is listed with, and which of the three members its entry has; a row with all
    // three false is a file the previous bundle holds as it is.
    struct Case {
        std::string path;
        const char* mode;
        bool whole;
        bool patch;
        bool local;
    };
    const Case cases[] = {
        {"Contents/MacOS/launcher", "0755", false, false, false},
        {"Contents/Info.plist", "0640", false, false, false},
        {"Contents/runtime/jre-x64/17/bin/java", "0750", false, false, false},
        {lib + "jexec", "0755", false, false, false},
        {lib + "server/libjvm.so", "0644", true, true, false},
        {lib + "libnew.so", "0644", true, false, false},
        {lib + "server/classes.jsa", "0644", false, false, true},
    };
    for (const Case& c : cases) {
        // Checked first, because operator[] on the map would add an empty entry for a missing
        // path.
        ASSERT_TRUE(byPath.count(c.path)) << c.path;
        const Json::Value& file = byPath[c.path];
        EXPECT_EQ(c.mode, file["mode"].asString()) << c.path;
        EXPECT_EQ(c.whole, file.isMember("whole")) << c.path;
        EXPECT_EQ(c.patch, file.isMember("patches")) << c.path;
        EXPECT_EQ(c.local, file.isMember("local")) << c.path;
        if (c.local) {
            EXPECT_EQ("cds", file["local"].asString());
        }
        std::string why;
        if (c.whole) {
            EXPECT_EQ("zstd", file["whole"]["method"].asString());
            EXPECT_TRUE(makes(file, file["whole"], "", why)) << c.path << ": " << why;
            ASSERT_EQ(1u, file["whole"]["mirrors"].size()) << c.path;
            EXPECT_EQ(0u, file["whole"]["mirrors"][0].asString().rfind("https://mirror.test/m/", 0));
        }
        if (c.patch) {
            ASSERT_EQ(1u, file["patches"].size());
            const Json::Value& patch = file["patches"][0];
            const std::string before = previous() + "/" + c.path;
            EXPECT_EQ(SHA256::fromFile(before), patch["from"].asString());
            // Either method will do, as the publisher offers whichever patch is smallest.
            EXPECT_TRUE(patch["method"].asString() == "zstd-ref" || patch["method"].asString() == "ovdiff");
            // The patch must be under a quarter of the whole download: against 100000 bytes, 24999
            // at most.
            EXPECT_LT(patch["size"].asUInt64() * 4, file["whole"]["size"].asUInt64()) << c.path;
            EXPECT_TRUE(makes(file, patch, before, why)) << c.path << ": " << why;
            EXPECT_EQ(1u, patch["mirrors"].size());
        }
    }
    // Only the downloads the manifest names are left beside the release's files.
    std::set<std::string> expected = treeDownloads(m);
    // The folder must match exactly, so a leftover working file fails the test as much as a
    // missing download.
    expected.insert({archiveName(), zipName(), "Orvanta.zip", "ov"});
    EXPECT_EQ(expected, entries(out()));
    // verify checks the tree against the zip and every download of it; a
    // download missing from the folder fails it.
    ToolRun verified = tool({"verify", "--key-base64", mPublicKey, manifestPath()});
    EXPECT_EQ(0, verified.status) << verified.out << verified.err;
    EXPECT_NE(std::string::npos, verified.out.find("tree " + lib + "server/libjvm.so (zstd) makes the file"))
        << verified.out;
    EXPECT_NE(std::string::npos, verified.out.find("tree " + lib + "libnew.so is the zip's")) << verified.out;
    std::string whole;
    UrlPath::decodeSegment(UrlPath::lastSegment(byPath[lib + "libnew.so"]["whole"]["url"].asString()), whole);
    // libnew.so has no patch, so this removes the only download it has.
    fs::remove(out() + "/" + whole);
    EXPECT_NE(0, tool({"verify", "--key-base64", mPublicKey, manifestPath()}).status);
}

// A runtime's folder is named by its version: the files of the new version
// are patched from, or found unchanged in, the previous version's folder.
TEST_F(TreePublisherTest, ARenamedRuntimeFolderIsPatchedFromThePreviousVersion) {
    makeTwoBundles();
    // Only the new bundle is renamed; its files at version 18 now have their counterparts under
    // 17.
    fs::rename(runtime(bundle()), bundle() + "/Contents/runtime/jre-x64/18");
    std::vector<std::string> arguments = publishArguments();
    arguments[6] = "18";
    // Guards the index used just above: if the order of publishArguments() changes, the test stops
    // here instead of running with the wrong value replaced.
    ASSERT_EQ("--runtime-version", arguments[5]);
    arguments.insert(arguments.end(), {"--bundle-from", previous()});
    ToolRun run = tool(arguments);
    ASSERT_EQ(0, run.status) << run.err;
    const std::string lib = "Contents/runtime/jre-x64/18/lib/";
    for (const Json::Value& file : publishedManifest()["osx"]["tree"]) {
        const std::string path = file["path"].asString();
        if (path == lib + "server/libjvm.so") {
            ASSERT_EQ(1u, file["patches"].size()) << run.err;
            // The path says 18, but the patch starts from version 17's file, so "from" must be
            // that file's digest.
            EXPECT_EQ(SHA256::fromFile(runtime(previous()) + "/lib/server/libjvm.so"),
                      file["patches"][0]["from"].asString());
        } else if (path == lib + "jexec" || path == "Contents/runtime/jre-x64/18/bin/java") {
            EXPECT_FALSE(file.isMember("whole")) << path << " is the previous version's as it is";
        }
    }
}

TEST_F(TreePublisherTest, WithoutAPreviousBundleNoTreeIsListed) {
    makeTwoBundles();
    ToolRun run = tool(publishArguments());
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_FALSE(publishedManifest()["osx"].isMember("tree"));
    EXPECT_NE(std::string::npos, run.err.find("tree: no previous bundle")) << run.err;
    // Without a tree no per-file downloads may be left in the folder either.
    EXPECT_EQ((std::set<std::string>{archiveName(), zipName(), "Orvanta.zip", "ov"}), entries(out()));

    // Nor when the bundle is the previous one as it is.
    fs::remove_all(out());
    // The old copy goes first, since fs::copy without an overwrite option fails on files that
    // exist. The fresh copy then equals the bundle file by file.
    fs::remove_all(previous());
    fs::copy(bundle(), previous(), fs::copy_options::recursive);
    std::vector<std::string> same = publishArguments();
    same.insert(same.end(), {"--bundle-from", previous()});
    ToolRun unchanged = tool(same);
    ASSERT_EQ(0, unchanged.status) << unchanged.err;
    EXPECT_FALSE(publishedManifest()["osx"].isMember("tree"));
    EXPECT_NE(std::string::npos, unchanged.err.find("the bundle is the previous one as it is")) << unchanged.err;

    std::vector<std::string> refused = publishArguments();
    // The last argument is the output folder; a new name lets the final check show that the
    // refused run created nothing.
    refused.back() = mDir.file("refused");
    refused.insert(refused.end(), {"--bundle-from", mDir.file("nothing.app")});
    ToolRun bad = tool(refused);
    EXPECT_EQ(1, bad.status);
    EXPECT_NE(std::string::npos, bad.err.find("--bundle-from")) << bad.err;
    EXPECT_FALSE(fs::exists(mDir.file("refused")));
}

TEST(TreePublisherPathsTest, OnlyTheRuntimesBaseClassDataArchivesAreMadeLocally) {
    struct Case {
        const char* path;
        bool local;
    };
    // Each false row breaks the rule in one place: the file's name, the missing "server" folder,
    // the ending, the place outside Contents/runtime, and a name without "classes".
    const Case cases[] = {
        {"Contents/runtime/jre-x64/17/lib/server/classes.jsa", true},
        {"Contents/runtime/jre-x64/17/lib/server/classes_nocoops.jsa", true},
        {"Contents/runtime/jre-x64/17/lib/server/libjvm.so", false},
        {"Contents/runtime/jre-x64/17/lib/classes.jsa", false},
        {"Contents/runtime/jre-x64/17/lib/server/classes.jsa.bak", false},
        {"Contents/Resources/lib/server/classes.jsa", false},
        {"Contents/runtime/jre-x64/17/lib/server/.jsa", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.local, TreePublisher::isLocalClassData(c.path)) << c.path;
}

}  // namespace
