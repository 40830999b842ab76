#include "release/PreviousRelease.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <json/value.h>

#include "release/SigningKey.h"
#include "testing/ArchiveBuilders.h"
#include "testing/HttpsTestServer.h"
#include "testing/PublisherJarsFixture.h"
#include "testing/ScopedEnvironment.h"
#include "util/Base64.h"
#include "util/SHA1.h"
#include "util/SHA256.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The patches by the first method (each earlier jar may also have one by
// the difference of the forms, listed after them).
unsigned firstMethodPatches(const Json::Value& patches) {
    unsigned count = 0;
    for (const Json::Value& patch : patches) count += patch["method"].asString() == "zstd-jar-form" ? 1 : 0;
    return count;
}

// Release 1 of jar 2 with a mirror, in first(): the release players have.
// Scratch folders go below a folder of the test's own.
class PreviousReleaseTest : public PublisherJarsFixture {
public:
    void SetUp() override {
        PublisherJarsFixture::SetUp();
        fs::create_directories(scratch());
        std::string err;
        ASSERT_EQ(0, publishRelease(2, "1", first(), {"--mirror-url", "https://mirror.test/1"}, err)) << err;
    }
    std::string first() const { return mDir.file("release-1"); }
    std::string second() const { return mDir.file("release-2"); }
    std::string scratch() const { return mDir.file("tmp"); }
    // No scratch folder of a previous release is left below scratch().
    bool noScratchLeft() const {
        for (const fs::directory_entry& e : fs::directory_iterator(scratch()))
            if (e.path().filename().string().rfind("orvanta-previous-", 0) == 0) return false;
        return true;
    }

    ScopedEnvironment mTemporary{"TMPDIR", mDir.file("tmp").c_str()};
};

// The second release follows from the first: the patch from the jar players
// have, the first release's mirrors, a higher version.
TEST_F(PreviousReleaseTest, TheNextReleaseFollowsFromTheFolderPublishWrote) {
    std::string err;
    ASSERT_EQ(0, publishRelease(3, "2", second(), {"--previous", first()}, err)) << err;
    const Json::Value m = manifest(second());
    const Json::Value patches = m["java"]["patches"];
    ASSERT_EQ(1u, firstMethodPatches(patches)) << err;
    EXPECT_EQ(SHA1::from_file(jar(2)), patches[0]["from"].asString());
    const std::string url = patches[0]["url"].asString();
    EXPECT_EQ("https://mirror.test/1" + url.substr(url.rfind('/')), patches[0]["mirrors"][0].asString());
    EXPECT_EQ(1u, m["java"]["lzma"]["mirrors"].size());
    EXPECT_NE(std::string::npos, err.find("mirrors of the previous release kept: 1")) << err;
    EXPECT_TRUE(noScratchLeft()) << "the previous release's scratch folder is left";

    // Mirrors given replace the previous ones; the manifest itself may be
    // named, and a --delta-from of the previous jar is the same patch.
    fs::remove_all(second());
    ASSERT_EQ(0, publishRelease(3, "2", second(),
                                {"--previous", first() + "/ov/launcher.json", "--mirror-url", "https://other.test/2",
                                 "--delta-from", jar(2)},
                                err))
        << err;
    const Json::Value again = manifest(second())["java"]["patches"];
    ASSERT_EQ(1u, firstMethodPatches(again)) << err;
    EXPECT_EQ("https://other.test/2" + url.substr(url.rfind('/')), again[0]["mirrors"][0].asString());
}

// The bundle's files are patched from the previous release's bundle, taken
// from its zip: a changed file gets a patch from the file players have, an
// unchanged one no download at all.
TEST_F(PreviousReleaseTest, TheBundlesFilesArePatchedFromThePreviousReleasesZip) {
    const std::string library = mDir.file("Orvanta.app/Contents/runtime/jre-x64/17/lib/server/libjvm.so");
    const std::string before = readFile(library);
    std::string changed = compressibleBytes(200000, 8);
    ASSERT_TRUE(writeFile(library, changed));
    fs::remove_all(first());
    std::string err;
    ASSERT_EQ(0, publishRelease(2, "1", first(), {}, err)) << err;
    const std::string published = changed;
    changed[1000] = static_cast<char>(changed[1000] ^ 1);
    changed.insert(5000, "a few more bytes");
    ASSERT_TRUE(writeFile(library, changed));
    ASSERT_EQ(0, publishRelease(3, "2", second(), {"--previous", first()}, err)) << err;
    EXPECT_NE(std::string::npos, err.find("previous release: its bundle from")) << err;
    bool patched = false;
    const Json::Value m = manifest(second());
    for (const Json::Value& file : m["osx"]["tree"]) {
        const std::string path = file["path"].asString();
        if (path == "Contents/runtime/jre-x64/17/lib/server/libjvm.so") {
            ASSERT_EQ(1u, file["patches"].size()) << err;
            EXPECT_EQ(sha256(published), file["patches"][0]["from"].asString());
            EXPECT_LT(file["patches"][0]["size"].asUInt64() * 10, file["whole"]["size"].asUInt64());
            patched = true;
        } else {
            EXPECT_FALSE(file.isMember("whole")) << path << " is the previous release's as it is";
        }
    }
    EXPECT_TRUE(patched) << err;
    EXPECT_TRUE(noScratchLeft());
    ASSERT_TRUE(writeFile(library, before));
}

// What cannot follow from the previous release is refused, and leaves nothing.
TEST_F(PreviousReleaseTest, WhatDoesNotFollowIsRefused) {
    std::ostringstream made, madeErr;
    ASSERT_EQ(0, ReleaseTool::run({"keygen", mDir.file("other.pem")}, made, madeErr));
    SigningKey otherKey;
    std::string error;
    ASSERT_TRUE(SigningKey::load(mDir.file("other.pem"), otherKey, error)) << error;
    const std::string archive = manifest(first())["java"]["lzma"]["url"].asString();
    const std::string archiveFile = first() + archive.substr(archive.rfind('/'));
    const std::string originalArchive = readFile(archiveFile);
    const std::string manifestText = readFile(first() + "/ov/launcher.json");
    const std::string plain = first() + "/ov/launcher.json.sig";
    const std::string byHash = first() + "/ov/launcher.json." + sha256(manifestText) + ".sig";
    const std::string goodSignature = readFile(plain);
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string version;
        std::vector<std::string> extra;
        std::string error;
    };
    const Case cases[] = {
        {"the same version", [] {}, "1", {}, "--version 1 is not higher than the previous release's 1"},
        {"a jar players do not have", [] {}, "2", {"--delta-from", jar(1)},
         "--delta-from " + jar(1) + " is not the previous release's launcher.jar (its SHA-1 is " +
             SHA1::from_file(jar(1)) + ", the previous release's " + SHA1::from_file(jar(2)) +
             "): players do not have it"},
        {"a previous release signed by a key the bundle does not trust",
         [&] {
             std::string signature, e;
             ASSERT_TRUE(otherKey.sign(manifestText, signature, e)) << e;
             writeFile(plain, Base64::encode(signature) + "\n");
             writeFile(byHash, Base64::encode(signature) + "\n");
         },
         "2", {}, "its manifest's signature does not verify with the keys the bundle trusts"},
        {"an archive that is not the one named",
         [&] {
             writeFile(plain, goodSignature);
             writeFile(byHash, goodSignature);
             std::string bytes = originalArchive;
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
             writeFile(archiveFile, bytes);
         },
         "2", {}, "is not the archive its manifest names"},
        {"no previous release", [&] { fs::remove_all(first()); }, "2", {}, "cannot read its manifest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        std::vector<std::string> extra = {"--previous", first()};
        extra.insert(extra.end(), c.extra.begin(), c.extra.end());
        std::string err;
        EXPECT_EQ(1, publishRelease(3, c.version, second(), extra, err));
        EXPECT_NE(std::string::npos, err.find(c.error)) << err;
        EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n') -
                         static_cast<long>(err.find("previous release 1: its launcher.jar from") != std::string::npos))
            << err;
        EXPECT_FALSE(fs::exists(second()));
        EXPECT_TRUE(noScratchLeft());
    }
}

// Over HTTPS, the served manifest leads to the next release as the folder
// does, its launcher.jar fetched from the base URL it names.
TEST_F(PreviousReleaseTest, TheServedReleaseLeadsToTheNext) {
    HttpsTestServer server;
    ASSERT_NE(0, server.port());
    ScopedEnvironment trust("ORVANTA_CA_BUNDLE", server.caBundlePath().c_str());
    mBaseUrl = server.url("/");
    fs::create_directories(mDir.file("served"));
    std::string err;
    ASSERT_EQ(0, publishRelease(2, "1", mDir.file("served/1"), {}, err)) << err;
    fs::rename(mDir.file("served/1/ov"), mDir.file("served/ov"));
    server.setDocumentRoot(mDir.file("served"));
    ASSERT_EQ(0, publishRelease(3, "2", second(), {"--previous", server.url("/ov/launcher.json")}, err)) << err;
    const Json::Value patches = manifest(second())["java"]["patches"];
    ASSERT_EQ(1u, firstMethodPatches(patches)) << err;
    EXPECT_EQ(SHA1::from_file(jar(2)), patches[0]["from"].asString());
    EXPECT_TRUE(noScratchLeft());
}

}  // namespace
