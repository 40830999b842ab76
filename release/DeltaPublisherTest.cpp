/*
 * Publishes small releases with earlier jars through the fixture and checks the result from
 * outside: the manifest's entries, the files in the output folder, and the jar that the updater's
 * PatchApplier rebuilds from each patch. The error text that publish() fills also carries the
 * progress lines of a publish that succeeds, so the tests look there for the reason a patch was
 * left out. One test covers the listing and the verify command, one the mirrors, and one the
 * earlier jars that yield no patch or stop the publish.
 */
#include "release/DeltaPublisher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include <json/reader.h>
#include <json/value.h>

#include "delta/PatchApplier.h"
#include "host/FaultInjection.h"
#include "release/FileDigest.h"
#include "release/ReleaseTool.h"
#include "testing/ArchiveBuilders.h"
#include "testing/LauncherBundle.h"
#include "testing/PublisherJarsFixture.h"
#include "testing/ReleaseBundle.h"
#include "testing/ReleaseToolFixture.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDir.h"
#include "util/SHA1.h"
#include "util/SHA256.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Adds nothing to the fixture; it gives these tests a suite name of their own while jar(),
// publish(), manifest(), out() and mDir come from the base.
class DeltaPublisherTest : public testing_support::PublisherJarsFixture {};

}  // namespace

// One patch per earlier jar, each named by both hashes, listed with what the
// updater checks, and each rebuilding the new jar exactly.
TEST_F(DeltaPublisherTest, PublishesAPatchPerEarlierJar) {
    std::string err;
    // jar(2) is given twice and jar(3) is the new jar itself; neither may add a patch, which is
    // what the bounds on the count below prove.
    ASSERT_EQ(0, publish({jar(1), jar(2), jar(2), jar(3)}, err)) << err;
    const std::string target = SHA1::from_file(jar(3));
    const Json::Value patches = manifest()["java"]["patches"];
    FileDigest jarDigest;
    std::string jarError;
    ASSERT_TRUE(FileDigest::of(jar(3), jarDigest, jarError));
    EXPECT_EQ(jarDigest.sha256, manifest()["java"]["sha256"].asString());
    // One patch by the first method per earlier jar, then one by the
    // difference of the forms for each where that is smaller.
    ASSERT_GE(patches.size(), 2u) << err;
    // Two distinct earlier jars by at most two methods: 2 + 0 when no difference is smaller, 2 + 2
    // when both are.
    ASSERT_LE(patches.size(), 4u) << err;
    std::set<std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(out())) files.insert(e.path().filename().string());
    for (int release = 1; release <= 2; ++release) {
        // The first entries follow the order of the earlier jars, so index 0 is the patch from
        // jar(1) and index 1 the one from jar(2).
        const Json::Value& patch = patches[release - 1];
        const std::string source = SHA1::from_file(jar(release));
        const std::string name = "launcher-3.jar-" + source + "-" + target + ".ovdelta";
        EXPECT_EQ(source, patch["from"].asString());
        EXPECT_EQ("zstd-jar-form", patch["method"].asString());
        EXPECT_EQ("https://downloads.test/7/" + name, patch["url"].asString());
        ASSERT_TRUE(files.count(name)) << name;
        FileDigest digest;
        std::string error;
        ASSERT_TRUE(FileDigest::of(out() + "/" + name, digest, error));
        EXPECT_EQ(digest.size, patch["size"].asUInt64());
        EXPECT_EQ(digest.sha1, patch["sha1"].asString());
        EXPECT_EQ(digest.sha256, patch["sha256"].asString());
        // Stricter than the publisher's own bound of half the archive: for an archive of 100000
        // bytes the patch may have at most 9999. A patch that carries much of the jar anew would
        // still be published, but fails here.
        EXPECT_LT(digest.size * 10, manifest()["java"]["lzma"]["size"].asUInt64());

        PatchApplier applier(jar(release), mDir.file("rebuilt.jar"));
        const std::string bytes = readFile(out() + "/" + name);
        EXPECT_TRUE(applier.feed(bytes.data(), bytes.size()) && applier.finish()) << applier.reason();
        EXPECT_EQ(readFile(jar(3)), readFile(mDir.file("rebuilt.jar")));
    }
    // Runs no times when neither difference was smaller; any entry past the first two must be of
    // the second method.
    for (Json::ArrayIndex i = 2; i < patches.size(); ++i) {
        const Json::Value& patch = patches[i];
        EXPECT_EQ("ovdiff-jar-form", patch["method"].asString());
        // A hash other than jar(1)'s is taken for jar(2)'s; the next check proves it, so an entry
        // from an unexpected jar fails there.
        const int release = patch["from"].asString() == SHA1::from_file(jar(1)) ? 1 : 2;
        EXPECT_EQ(SHA1::from_file(jar(release)), patch["from"].asString());
        // Compared with the first method's patch from the same jar, which sits at release - 1.
        // Equal sizes fail too, as the second patch is listed only where it is smaller.
        EXPECT_LT(patch["size"].asUInt64(), patches[release - 1]["size"].asUInt64());
        const std::string name = "launcher-3.jar-" + SHA1::from_file(jar(release)) + "-" + target + "-ovdiff.ovdelta";
        EXPECT_EQ("https://downloads.test/7/" + name, patch["url"].asString());
        PatchApplier applier(jar(release), mDir.file("rebuilt.jar"));
        const std::string bytes = readFile(out() + "/" + name);
        EXPECT_EQ(sha256(bytes), patch["sha256"].asString());
        EXPECT_TRUE(applier.feed(bytes.data(), bytes.size()) && applier.finish()) << applier.reason();
        EXPECT_EQ(readFile(jar(3)), readFile(mDir.file("rebuilt.jar")));
    }
    // Only the release's own files, nothing of the checks.
    const std::set<std::string> tree = treeDownloads(manifest());
    for (const std::string& name : tree) EXPECT_TRUE(files.count(name)) << name;
    // The 4 are the three regular files that a release has without patches, as the last test
    // counts them, and the ov folder, which the iterator lists as one name without going into it.
    // With 3 patches and 5 tree downloads the folder must hold 12 names.
    EXPECT_EQ(4u + patches.size() + tree.size(), files.size());

    // verify checks each patch's download and header; a patch missing from
    // the folder fails it.
    std::ostringstream printed, complaints;
    EXPECT_EQ(0, ReleaseTool::run({"verify", "--key-base64", mPublicKey, out() + "/ov/launcher.json"}, printed,
                                  complaints))
        << printed.str() << complaints.str();
    EXPECT_NE(std::string::npos,
              printed.str().find("patch from " + SHA1::from_file(jar(1)) + " makes the manifest's launcher.jar"))
        << printed.str();
    // The part of the URL after its last slash is the file's name in the output folder. This
    // removes the patch from jar(1), while the signed manifest still lists it.
    fs::remove(out() + "/" + patches[0]["url"].asString().substr(patches[0]["url"].asString().rfind('/') + 1));
    std::ostringstream printedAgain, complaintsAgain;
    EXPECT_NE(0, ReleaseTool::run({"verify", "--key-base64", mPublicKey, out() + "/ov/launcher.json"}, printedAgain,
                                  complaintsAgain));
}

// Each patch is listed with its mirrors' copies, as the archive is.
TEST_F(DeltaPublisherTest, PatchesHaveMirrors) {
    std::string err;
    ASSERT_EQ(0, publish({jar(2)}, err, {"--mirror-url", "https://mirror.test/7"})) << err;
    EXPECT_NE(std::string::npos, err.find("mirrors: every download also from 1 other copy\n")) << err;
    const Json::Value patch = manifest()["java"]["patches"][0];
    const std::string url = patch["url"].asString();
    ASSERT_EQ(1u, patch["mirrors"].size()) << err;
    // The cut keeps the slash, so the base is joined without adding one: ".../7/a.ovdelta" gives
    // "/a.ovdelta".
    EXPECT_EQ("https://mirror.test/7" + url.substr(url.rfind('/')), patch["mirrors"][0].asString());
}

// A patch that does not rebuild the jar exactly, or that is not under half
// of the archive, is left out; the release goes on without it.
TEST_F(DeltaPublisherTest, LeavesOutPatchesThatDoNotServe) {
    struct Case {
        const char* what;
        std::string from;
        bool forceMismatch;
        const char* line;
    };
    // jar(9) has too little in common with the new jar for a small patch. jar(2) gives a good one
    // in the first test, so in the second case only the forced mismatch can keep it out.
    const Case cases[] = {
        {"unrelated jar", jar(9), false, "are not under half of the archive's"},
        {"rebuild mismatch", jar(2), true, "is not the patch's target"},
    };
    for (const Case& c : cases) {
        // Without the fault built in, the patch from jar(2) would be published as usual and the
        // case would fail for no reason.
        if (c.forceMismatch && !host::faultInjectionBuilt()) continue;
        // Each case starts without an output folder, so the files counted below are its own.
        fs::remove_all(out());
        ScopedEnvironment mismatch("ORVANTA_FAULT_REBUILD_MISMATCH", c.forceMismatch ? "1" : nullptr);
        std::string err;
        ASSERT_EQ(0, publish({c.from}, err)) << c.what << ": " << err;
        EXPECT_NE(std::string::npos, err.find("no patch from " + c.from + ": ")) << c.what << ": " << err;
        EXPECT_NE(std::string::npos, err.find(c.line)) << c.what << ": " << err;
        // The key itself must be absent; an empty list would fail here.
        EXPECT_FALSE(manifest()["java"].isMember("patches")) << c.what;
        size_t files = 0;
        for (const fs::directory_entry& e : fs::directory_iterator(out())) files += e.is_regular_file() ? 1 : 0;
        // Only regular files count here, so the ov folder is not among the 3. A rejected patch or
        // a rebuilt jar left behind would raise the number.
        EXPECT_EQ(3u + treeDownloads(manifest()).size(), files) << c.what;
    }
    // An earlier jar that cannot be read fails the publish, which leaves nothing.
    fs::remove_all(out());
    std::string err;
    // The folder was removed just before, so its absence afterwards shows that the failed publish
    // left none behind.
    EXPECT_EQ(1, publish({mDir.file("missing.jar")}, err));
    EXPECT_FALSE(fs::exists(out()));
}
