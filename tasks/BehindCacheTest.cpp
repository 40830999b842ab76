// The manifest fetch and the downloads through a real cache: nginx with
// proxy_cache in front of a loopback origin, as players behind a CDN meet
// it. Installations are data folders of their own, each fetching the
// signed manifest and downloading what it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/ManifestFetch.h"
#include "http/HTTPRequest.h"
#include "tasks/DownloadFileTask.h"
#include "testing/HttpsTestServer.h"
#include "testing/LogLines.h"
#include "testing/NginxCache.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TaskEnvironment.h"
#include "testing/TestSigningKey.h"
#include "util/SHA1.h"
#include "util/SHA256.h"
#include "util/TemporaryNames.h"

namespace {

using testing_support::HttpsTestServer;
using testing_support::NginxCache;
using testing_support::Response;
using testing_support::ScopedEnvironment;
using testing_support::TaskEnvironment;
using testing_support::TestSigningKey;
using Lines = std::vector<std::string>;
using testing_support::containsPrefix;
using testing_support::indented;

// These paths are used in two ways: the origin takes them bare as the keys for its answers and
// request counts, while cache.url() turns them into the addresses that installations ask for.
const std::string kManifestPath = "/ov/launcher.json";
const std::string kJarPath = "/files/launcher.jar.lzma";
const std::string kZipPath = "/files/Orvanta.zip";

// The result depends on size and seed alone, so a run can be repeated byte for byte, and different
// seeds keep the two files and the two releases apart. Each character takes the low eight bits of
// one generator output.
std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// GoogleTest builds a new fixture for each test, so every test starts with an origin that has
// counted nothing, a cache of its own and its own signing key. A test calls publish() first,
// because update() compares against the bytes that publish() stored.
class BehindCacheTest : public ::testing::Test {
protected:
    // A skip in SetUp() also keeps the test body from running, so a machine without a usable cache
    // reports these tests as skipped, with the reason, and not as failed.
    void SetUp() override {
        if (!cache.available()) GTEST_SKIP() << cache.reason();
    }

    // A release at the origin: the manifest (with an ETag), its signature
    // under both names, and the two files it names.
    void publish(int version, const std::string& jar, const std::string& zip) {
        // Both links lead through the cache, so an installation that follows the manifest does not
        // reach the origin directly. The jar's bytes stand for the archive and for its content
        // alike, which is why the same SHA-1 appears twice: nothing here unpacks it.
        mManifest = "{\"java\": {\"sha1\": \"" + sha1(jar) + "\", \"lzma\": {\"url\": \"" + cache.url(kJarPath) +
                    "\", \"sha1\": \"" + sha1(jar) + "\", \"sha256\": \"" + sha256(jar) +
                    "\", \"size\": " + std::to_string(jar.size()) + "}},\n \"osx\": {\"applink\": \"" +
                    cache.url(kZipPath) + "\", \"downloadhash\": \"" + sha1(zip) + "\", \"downloadsha256\": \"" +
                    sha256(zip) + "\", \"downloadsize\": " + std::to_string(zip.size()) +
                    "},\n \"release\": {\"version\": " + std::to_string(version) +
                    ", \"expires\": \"2099-01-01T00:00:00Z\"}}\n";
        Response manifest = Response::text(200, mManifest);
        // The tag follows the version, for example "release-7" and then "release-8", so a copy
        // kept from one release cannot be confirmed as the next.
        manifest.headers = {{"ETag", "\"release-" + std::to_string(version) + "\""}};
        origin.setResponse(kManifestPath, manifest);
        // The name ending in .sig is the same for every release, so a cache may still hold an
        // older signature under it. The second name is computed from the manifest's bytes as well,
        // which gives a new release a name of its own.
        origin.setResponse(kManifestPath + ".sig", Response::text(200, key.signatureFile(mManifest)));
        origin.setResponse(ManifestFetch::signatureUrlFor(kManifestPath, mManifest),
                           Response::text(200, key.signatureFile(mManifest)));
        origin.setResponse(kJarPath, Response::resumable(jar, "\"jar-" + std::to_string(version) + "\""));
        origin.setResponse(kZipPath, Response::resumable(zip, "\"zip-" + std::to_string(version) + "\""));
        mJar = jar;
        mZip = zip;
    }

    // One installation's fetch of the manifest; what it logged.
    std::string fetchManifest(const std::string& folder, Lines& lines) {
        // The folder is the installation's memory: a second call with the same folder finds the
        // manifest kept by the first, and a new folder acts as a first start.
        ManifestFetch::Options options;
        options.url = cache.url(kManifestPath);
        options.limits = ManifestFetchLimits::updater(true);
        options.stateFolder = folder;
        // With a single key in the list, the log lines that the tests expect speak of built-in key
        // 1.
        options.keys = {key.publicKeyBase64()};
        LogFile log(folder + "/fetch.txt", false, false);
        std::string manifest = ManifestFetch::fetch(options, log).manifest;
        lines = testing_support::readLines(folder + "/fetch.txt");
        return manifest;
    }

    // One installation's update: the manifest, then both downloads with
    // their sizes and hashes. True when both files arrived whole.
    bool update(TaskEnvironment& env) {
        Lines lines;
        // A refused or failed fetch shows up as text that differs from the published manifest.
        // ADD_FAILURE records it and still lets the function return false, whereas the ASSERT
        // macros need a function that returns void.
        if (fetchManifest(env.dir.path(), lines) != mManifest) {
            ADD_FAILURE() << indented(lines);
            return false;
        }
        bool whole = true;
        for (const auto& [path, bytes] : {std::pair{kJarPath, mJar}, std::pair{kZipPath, mZip}}) {
            // The file is named after the last part of the path: "/files/launcher.jar.lzma"
            // becomes "launcher.jar.lzma". The resume test prepares its partial file under this
            // same name.
            const std::string target = env.dir.file(path.substr(path.rfind('/') + 1));
            TaskPointer done = env.factory.createWarnLogTask("done");
            TaskPointer task = env.factory.createDownloadFileTask(cache.url(path), target, "Downloading", 3,
                                                                  sha1(bytes), bytes.size(), sha256(bytes), done,
                                                                  env.factory.createWarnLogTask("failed"));
            // The earlier result comes last in the condition, so the second file is still
            // downloaded when the first has failed. With it in front, the && would skip that
            // download.
            whole = env.run(task) && testing_support::readFile(target) == bytes && whole;
        }
        return whole;
    }

    // This counts what got through to the origin; an answer the cache gives from its own copy does
    // not raise it.
    size_t originRequests(const std::string& path) const { return origin.requestCount(path); }

    // The order of these members matters: the cache needs the origin's port, and the environment
    // variable needs the cache's certificate bundle. They are destroyed in reverse, so the origin
    // outlives the cache in front of it.
    HttpsTestServer origin{false};
    NginxCache cache{origin.port()};
    ScopedEnvironment ca{"ORVANTA_CA_BUNDLE", cache.caBundlePath().c_str()};
    TestSigningKey key;
    std::string mManifest, mJar, mZip;
};

TEST_F(BehindCacheTest, TwentyInstallationsCostTheOriginOneDownloadOfEachFile) {
    publish(7, randomBytes(3 << 20, 1), randomBytes(5 << 20, 2));
    constexpr int kInstallations = 20;
    std::vector<std::unique_ptr<TaskEnvironment>> installations;
    for (int i = 0; i < kInstallations; ++i) installations.push_back(std::make_unique<TaskEnvironment>());
    // The flags are ints because std::vector<bool> may pack neighbours into one byte, and threads
    // writing to neighbouring elements would then race.
    std::vector<int> whole(kInstallations, 0);
    std::vector<std::thread> players;
    for (int i = 0; i < kInstallations; ++i)
        players.emplace_back([&, i] { whole[static_cast<size_t>(i)] = update(*installations[static_cast<size_t>(i)]); });
    // The results and the request counts are final only after every thread has been joined.
    for (std::thread& player : players) player.join();
    EXPECT_EQ(std::vector<int>(kInstallations, 1), whole);
    // All at once, and still one request of each file reached the origin.
    EXPECT_EQ(1u, originRequests(kJarPath));
    EXPECT_EQ(1u, originRequests(kZipPath));
    EXPECT_EQ(1u, originRequests(kManifestPath));
    // The signature under the fixed name is enough here, since release 7 is the first the cache
    // sees and no older signature can be in the way.
    EXPECT_EQ(1u, originRequests(kManifestPath + ".sig"));
    std::printf("%d installations behind the cache: origin requests: manifest %zu, signature %zu, "
                "%zu MiB archive %zu, %zu MiB bundle %zu\n",
                kInstallations, originRequests(kManifestPath), originRequests(kManifestPath + ".sig"),
                mJar.size() >> 20, originRequests(kJarPath), mZip.size() >> 20, originRequests(kZipPath));
}

TEST_F(BehindCacheTest, TheKeptManifestIsAnswered304ByTheCache) {
    publish(7, randomBytes(1000, 1), randomBytes(1000, 2));
    TaskEnvironment env;
    Lines lines;
    // This first fetch fills both the cache and the installation's folder; the three starts below
    // depend on both.
    ASSERT_EQ(mManifest, fetchManifest(env.dir.path(), lines)) << indented(lines);
    for (int start = 0; start < 3; ++start) {
        ASSERT_EQ(mManifest, fetchManifest(env.dir.path(), lines)) << indented(lines);
        EXPECT_TRUE(containsPrefix(lines, "The manifest has not changed since it was kept (HTTP status 304)")) << indented(lines);
        EXPECT_TRUE(containsPrefix(lines, "Manifest signature verified with built-in key 1: release 7")) << indented(lines);
    }
    Lines log = cache.accessLog();
    // The first fetch got a full answer, so exactly the three later starts appear as 304, each
    // answered from the cache's copy.
    EXPECT_EQ(3, std::count(log.begin(), log.end(), "304 HIT GET " + kManifestPath)) << indented(log);
    EXPECT_EQ(1u, originRequests(kManifestPath));
}

TEST_F(BehindCacheTest, AStaleSignatureInTheCacheNeverRefusesAGoodManifest) {
    publish(7, randomBytes(1000, 1), randomBytes(1000, 2));
    // The cache takes release 7's signature, and keeps it past release 8.
    {
        // Only the signature is requested, not the manifest. The cache therefore holds nothing for
        // the manifest's own path, and release 8's manifest will come fresh from the origin beside
        // release 7's signature.
        HTTPRequest request(cache.url(kManifestPath + ".sig"));
        request.send();
        ASSERT_EQ(200, request.getResponse().getResponseCode());
    }
    const std::string stale = key.signatureFile(mManifest);
    publish(8, randomBytes(1000, 3), randomBytes(1000, 4));
    TaskEnvironment env;
    Lines lines;
    EXPECT_EQ(mManifest, fetchManifest(env.dir.path(), lines)) << indented(lines);
    // The whole log is compared, so the order counts too: the cached signature fails, the one
    // named after the bytes is fetched, and that one verifies.
    EXPECT_EQ((Lines{"Manifest refused: the signature does not verify with any built-in key over the bytes received",
                     "Fetching the signature of these bytes: " +
                         ManifestFetch::signatureUrlFor(cache.url(kManifestPath), mManifest),
                     "Manifest signature verified with built-in key 1: release 8, expires 2099-01-01T00:00:00Z"}),
              lines);
    Lines log = cache.accessLog();
    EXPECT_TRUE(containsPrefix(log, "200 HIT GET " + kManifestPath + ".sig")) << indented(log) << "the stale one came from the cache";
    // The single request is the one made at the start of the test; the installation's own request
    // was the hit.
    EXPECT_EQ(1u, originRequests(kManifestPath + ".sig"));
}

TEST_F(BehindCacheTest, AResumedDownloadWorksThroughTheCache) {
    const std::string jar = randomBytes(2 << 20, 5);
    const std::string etag = "\"jar-7\"";
    // This has to come before the sequence below, which replaces the jar's answer set here.
    publish(7, jar, randomBytes(1000, 2));
    // The origin's first answer breaks off halfway: the cache keeps none of
    // it, and the installation's next attempt still ends with the file.
    origin.setResponseSequence(kJarPath, {Response::resumable(jar, etag, 1 << 20), Response::resumable(jar, etag)});
    TaskEnvironment first;
    EXPECT_TRUE(update(first)) << indented(first.logLines());
    // The first answer stops after 1 << 20 = 1048576 of 2097152 bytes, and the second attempt
    // starts at exactly that offset, so the received half was kept.
    EXPECT_TRUE(containsPrefix(first.logLines(), "Download attempt 2 of 3: " + cache.url(kJarPath) + " from byte 1048576: "))
        << indented(first.logLines());

    // An installation with half the file from an earlier run continues it
    // from the cache's copy.
    TaskEnvironment second;
    const std::string target = second.dir.file("launcher.jar.lzma");
    ASSERT_TRUE(testing_support::writeFile(TemporaryNames::partialOf(target), jar.substr(0, 1 << 20)));
    // The record ties the partial file to its address, hash and validator. They match what the
    // manifest and the server give, so the download can continue from the half already there.
    ASSERT_TRUE(testing_support::writeFile(TemporaryNames::recordOf(target),
                                           "url=" + cache.url(kJarPath) + "\nsha1=" + sha1(jar) +
                                               "\nvalidator=" + etag + "\n"));
    EXPECT_TRUE(update(second)) << indented(second.logLines());
    EXPECT_TRUE(containsPrefix(second.logLines(),
                         "Download attempt 1 of 3: " + cache.url(kJarPath) + " from byte 1048576: HTTP status 206"))
        << indented(second.logLines());
    Lines log = cache.accessLog();
    EXPECT_TRUE(containsPrefix(log, "206 HIT GET " + kJarPath)) << indented(log);
    // Both requests belong to the first installation, the broken answer and the complete one. The
    // second installation added none.
    EXPECT_EQ(2u, originRequests(kJarPath));
}

}  // namespace
