#include "config/ManifestFetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/KeptManifest.h"
#include "config/ManifestTrust.h"
#include "config/ServerPause.h"
#include "config/TrustRoot.h"
#include "http/HTTPAbortHandle.h"
#include "testing/HttpsTestServer.h"
#include "testing/LogLines.h"
#include "testing/RecordingWaits.h"
#include "testing/RootBuilders.h"
#include "testing/ScopedEnvironment.h"
#include "testing/SquidProxy.h"
#include "testing/TempDir.h"
#include "testing/TestSigningKey.h"
#include "util/LogFile.h"

namespace {

using testing_support::HttpsTestServer;
using testing_support::RecordingWaits;
using std::chrono::milliseconds;
using Waited = std::vector<milliseconds>;
using testing_support::Response;
using testing_support::TempDir;
using testing_support::TestSigningKey;
using Lines = std::vector<std::string>;
using testing_support::containsPrefix;
using testing_support::indented;

const std::string kPath = "/ov/launcher.json";

// The version changes the bytes, so a signature made for one release does not fit another. The
// distant expiry keeps these manifests valid whenever the tests run.
std::string release(int version) {
    return "{\"java\": {\"sha1\": \"0123\"}, \"release\": {\"version\": " + std::to_string(version) +
           ", \"expires\": \"2099-01-01T00:00:00Z\"}}\n";
}

// Replaces the whole header list of the response; headers it had before are lost.
Response withHeaders(Response response, std::vector<std::pair<std::string, std::string>> headers) {
    response.headers = std::move(headers);
    return response;
}

// Fetches from a loopback server into a data folder of its own, with the
// test key as the one built in (or none).
class ManifestFetchTest : public ::testing::Test {
protected:
    // Points the client at the server's own CA bundle, so its certificate is accepted. The
    // variable belongs to the whole process, which is why the destructor removes it again.
    ManifestFetchTest() { setenv("ORVANTA_CA_BUNDLE", mServer.caBundlePath().c_str(), 1); }
    ~ManifestFetchTest() override { unsetenv("ORVANTA_CA_BUNDLE"); }

    ManifestFetch::Result fetch(const ManifestFetchLimits& limits, bool keyed = true) {
        ManifestFetch::Options options;
        options.url = mServer.url(kPath);
        options.limits = limits;
        options.stateFolder = mDir.path();
        if (keyed) options.keys = {mKey.publicKeyBase64()};
        options.abort = &mAbort;
        options.onBusyWait = [this](unsigned int seconds) { mBusyWaits.push_back(seconds); };
        options.waits = mWaits;
        LogFile log(mDir.file("log.txt"), false, false);
        ManifestFetch::Result result = ManifestFetch::fetch(options, log);
        mLines = testing_support::readLines(mDir.file("log.txt"));
        return result;
    }

    // Sets a matching pair: the manifest with its ETag, and a signature over exactly those bytes.
    // Tests of a mismatch set the two paths themselves.
    void serve(const std::string& manifest, const std::string& etag) {
        mServer.setResponse(kPath, withHeaders(Response::text(200, manifest), {{"ETag", etag}}));
        mServer.setResponse(kPath + ".sig", Response::text(200, mKey.signatureFile(manifest)));
    }

    TempDir mDir;
    HttpsTestServer mServer;
    TestSigningKey mKey;
    HTTPAbortHandle mAbort;
    std::vector<unsigned int> mBusyWaits;
    // Every wait passes at once; the jitter is one half.
    std::shared_ptr<RecordingWaits> mWaits = std::make_shared<RecordingWaits>(0.5);
    Lines mLines;
};

TEST_F(ManifestFetchTest, TheKeptCopyMakesTheNextFetchConditionalAndA304ReusesIt) {
    serve(release(7), "\"r7\"");
    ManifestFetch::Result first = fetch(ManifestFetchLimits::launcher());
    ASSERT_EQ(release(7), first.manifest) << indented(mLines);
    EXPECT_FALSE(mServer.requests().front().hasHeader("If-None-Match"));

    // The 304 has an empty body, so the manifest expected below can only come from the kept copy.
    mServer.setResponse(kPath, withHeaders(Response::text(304, ""), {{"ETag", "\"r7\""}}));
    ManifestFetch::Result second = fetch(ManifestFetchLimits::launcher());
    EXPECT_EQ(release(7), second.manifest) << indented(mLines);
    EXPECT_TRUE(containsPrefix(mLines, "The manifest has not changed since it was kept (HTTP status 304)")) << indented(mLines);
    EXPECT_TRUE(containsPrefix(mLines, "Manifest signature verified with built-in key 1: release 7")) << indented(mLines);
    bool conditional = false;
    // The list holds the requests of both fetches. The first had no kept copy to take an ETag
    // from, so a match shows that the second one was conditional.
    for (const auto& r : mServer.requests())
        if (r.path == kPath && r.header("If-None-Match") == "\"r7\"") conditional = true;
    EXPECT_TRUE(conditional);
}

// An https redirect is followed, and the log names where it led.
TEST_F(ManifestFetchTest, ARedirectedManifestLogsItsFinalUrl) {
    mServer.setResponse(kPath, Response::redirect("/moved/launcher.json", 302));
    mServer.setResponse("/moved/launcher.json", Response::text(200, release(7)));
    mServer.setResponse(kPath + ".sig", Response::text(200, mKey.signatureFile(release(7))));
    ManifestFetch::Result result = fetch(ManifestFetchLimits::launcher());
    EXPECT_EQ(release(7), result.manifest) << indented(mLines);
    EXPECT_TRUE(containsPrefix(mLines, "Manifest fetched from " + mServer.url("/moved/launcher.json") +
                                           " (redirected)"))
        << indented(mLines);
}

TEST_F(ManifestFetchTest, A304GetsEveryCheckOfAFreshManifest) {
    // A kept copy that has expired meanwhile, or whose signature was
    // damaged on disk, is refused like a fresh one.
    struct Case {
        const char* what;
        std::string manifest;
        std::string signature;
        const char* refusal;
    };
    // This manifest gets a correct signature in the table below, so its refusal comes from the
    // expiry alone. The second case is the reverse: a valid release 7 with the signature of
    // release 8.
    const std::string expired = "{\"release\": {\"version\": 7, \"expires\": \"2020-01-01T00:00:00Z\"}}";
    const Case cases[] = {
        {"expired", expired, mKey.signatureFile(expired), "Manifest refused: release 7 expired at"},
        {"bad signature", release(7), mKey.signatureFile(release(8)),
         "Manifest refused: the signature does not verify"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes the kept copy directly, since a fetch would not keep a manifest it refuses. The
        // second case replaces the copy of the first, as both use the same URL and folder.
        KeptManifest(mDir.path()).keep({mServer.url(kPath), c.manifest, c.signature, "\"k\"", ""});
        mServer.setResponse(kPath, Response::text(304, ""));
        // The signature beside the manifest is unavailable, so the verdict has to rest on the kept
        // one.
        mServer.setResponse(kPath + ".sig", Response::text(404, ""));
        ManifestFetch::Result result = fetch(ManifestFetchLimits::launcher());
        // Fetched with an empty manifest is how a refusal is told apart from a fetch that brought
        // nothing.
        EXPECT_TRUE(result.fetched);
        EXPECT_EQ("", result.manifest) << indented(mLines);
        EXPECT_TRUE(containsPrefix(mLines, c.refusal)) << indented(mLines);
    }
}

TEST_F(ManifestFetchTest, AStaleSignatureIsFetchedAgainByTheManifestsOwnName) {
    const std::string fresh = release(8);
    mServer.setResponse(kPath, Response::text(200, fresh));
    // A cache still holds release 7's signature beside release 8.
    mServer.setResponse(kPath + ".sig", Response::text(200, mKey.signatureFile(release(7))));
    // The server is set up by path and the fetch works with the full URL. The function merely
    // appends to what it is given, so both end in the same name.
    const std::string addressed = ManifestFetch::signatureUrlFor(kPath, fresh);
    // 69 is one dot, 64 hex digits of the SHA-256 and the four characters of ".sig". It also
    // catches a failed hash, which would give an empty string.
    ASSERT_EQ(kPath.size() + 69, addressed.size());
    mServer.setResponse(addressed, Response::text(200, mKey.signatureFile(fresh)));

    ManifestFetch::Result result = fetch(ManifestFetchLimits::launcher());
    EXPECT_EQ(fresh, result.manifest) << indented(mLines);
    // Compares the whole log, so the order of refusal, second fetch and acceptance is fixed, and
    // so is the absence of further lines.
    EXPECT_EQ((Lines{"Manifest refused: the signature does not verify with any built-in key over the bytes received",
                     "Fetching the signature of these bytes: " + mServer.url(addressed),
                     "Manifest signature verified with built-in key 1: release 8, expires 2099-01-01T00:00:00Z"}),
              mLines);
    EXPECT_EQ(1u, mServer.requestCount(addressed));
    // The signature that verified is the one kept.
    EXPECT_EQ(mKey.signatureFile(fresh), KeptManifest(mDir.path()).read(mServer.url(kPath))->signature);

    // Where no good signature exists under either name, it is refused.
    mServer.setResponse(addressed, Response::text(404, ""));
    // Release 9 has a different hash and so another name than release 8, one for which no
    // signature was set up. The plain name still serves the signature of release 7.
    mServer.setResponse(kPath, Response::text(200, release(9)));
    ManifestFetch::Result refused = fetch(ManifestFetchLimits::launcher());
    EXPECT_TRUE(refused.fetched);
    EXPECT_EQ("", refused.manifest);
    EXPECT_TRUE(containsPrefix(mLines, "No signature of these bytes either")) << indented(mLines);
}

TEST_F(ManifestFetchTest, TheUpdaterWaitsOutABusyServerWithinItsLimits) {
    const std::string manifest = release(7);
    mServer.setResponseSequence(kPath, {Response::busy("1"), Response::busy("1"), Response::text(200, manifest)});
    mServer.setResponse(kPath + ".sig", Response::text(200, mKey.signatureFile(manifest)));
    ManifestFetch::Result result = fetch(ManifestFetchLimits::updater(true));
    EXPECT_EQ(manifest, result.manifest) << indented(mLines);
    EXPECT_EQ(3u, mServer.requestCount(kPath));
    // The asked second spread by a tenth (1.1 s), then the second retry's
    // longer back-off (1.5 s), each counted down in whole seconds for the
    // window, the first step shorter.
    EXPECT_EQ((Waited{milliseconds(100), milliseconds(1000), milliseconds(500), milliseconds(1000)}),
              mWaits->waits());
    EXPECT_EQ((std::vector<unsigned int>{2, 1, 2, 1}), mBusyWaits);
    EXPECT_EQ(2, std::count(mLines.begin(), mLines.end(), "The server was busy: trying again")) << indented(mLines);

    // A wait beyond the check's limits ends it at once.
    mServer.setResponse(kPath, Response::busy("3600"));
    mBusyWaits.clear();
    mWaits->clear();
    ManifestFetch::Result refused = fetch(ManifestFetchLimits::updater(true));
    EXPECT_FALSE(refused.fetched);
    EXPECT_TRUE(mBusyWaits.empty());
    EXPECT_TRUE(mWaits->waits().empty());
    EXPECT_TRUE(containsPrefix(mLines, "The server is busy and asks for a wait beyond this check's limits")) << indented(mLines);
}

TEST_F(ManifestFetchTest, TheLaunchersCheckNeverWaitsButNotesTheWaitForLaterStarts) {
    mServer.setResponse(kPath, Response::busy("120"));
    mServer.setResponse(kPath + ".sig", Response::busy("120"));
    EXPECT_FALSE(fetch(ManifestFetchLimits::launcher()).fetched);
    EXPECT_TRUE(mWaits->waits().empty());
    EXPECT_TRUE(mBusyWaits.empty());
    EXPECT_TRUE(containsPrefix(mLines, "The server is busy: no request before ")) << indented(mLines);
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::optional<long long> until = ServerPause(mDir.path()).until(now);
    ASSERT_TRUE(until.has_value());
    EXPECT_GE(*until, now + 119);

    // The next start asks nothing of the server before then, and waits
    // for nothing.
    const size_t requests = mServer.requests().size();
    EXPECT_FALSE(fetch(ManifestFetchLimits::launcher()).fetched);
    EXPECT_EQ(requests, mServer.requests().size());
    EXPECT_TRUE(mWaits->waits().empty());
    EXPECT_TRUE(containsPrefix(mLines, "The server asked for no request before ")) << indented(mLines);

    // A wait noted for 30 s: the updater waits it out, counted down in
    // steps of a second, and goes on. (The noted time is in whole seconds:
    // a second may have begun since it was noted.)
    ServerPause(mDir.path()).note(now + 30, now);
    const std::string manifest = release(7);
    serve(manifest, "\"e\"");
    EXPECT_EQ(manifest, fetch(ManifestFetchLimits::updater(true)).manifest) << indented(mLines);
    long long waited = 0;
    for (milliseconds step : mWaits->waits()) {
        EXPECT_EQ(milliseconds(1000), step);
        waited += step.count();
    }
    EXPECT_LE(29000, waited);
    EXPECT_GE(30000, waited);
    EXPECT_EQ(static_cast<size_t>(waited / 1000), mBusyWaits.size());
    EXPECT_FALSE(ServerPause(mDir.path()).until(now).has_value());
}

TEST_F(ManifestFetchTest, ClosingTheWindowEndsABusyWait) {
    mServer.setResponse(kPath, Response::busy("30"));
    mServer.setResponse(kPath + ".sig", Response::busy("30"));
    ManifestFetch::Options options;
    options.url = mServer.url(kPath);
    options.limits = ManifestFetchLimits::updater(true);
    options.stateFolder = mDir.path();
    options.abort = &mAbort;
    options.onBusyWait = [this](unsigned int) { mAbort.abort(); };
    options.waits = mWaits;
    LogFile log(mDir.file("log.txt"), false, false);
    EXPECT_FALSE(ManifestFetch::fetch(options, log).fetched);
    // Ended as it began: not a millisecond of it was waited.
    EXPECT_TRUE(mWaits->waits().empty());
    EXPECT_EQ(1u, mServer.requestCount(kPath));
}

TEST_F(ManifestFetchTest, FailedTriesAreRetriedAfterABackOff) {
    // Without a runtime the updater tries three times; never at once, the
    // second wait twice the first.
    const std::string manifest = release(7);
    mServer.setResponseSequence(kPath, {Response::closingAfter(manifest, 3), Response::closingAfter(manifest, 3),
                                        Response::text(200, manifest)});
    EXPECT_EQ(manifest, fetch(ManifestFetchLimits::updater(false), false).manifest) << indented(mLines);
    EXPECT_EQ((Waited{milliseconds(750), milliseconds(1500)}), mWaits->waits());
    EXPECT_EQ(3u, mServer.requestCount(kPath));
}

// A proxy that refuses the credentials is asked once, whatever the tries:
// the next try would meet the same refusal. The log names the proxy, never
// the password, and nothing reaches the server.
TEST_F(ManifestFetchTest, AProxysRefusalIsNotRetried) {
    using testing_support::ScopedEnvironment;
    using testing_support::SquidProxy;
    const std::string wrongPassword = "not-the-Pa55";
    SquidProxy::Options proxyOptions;
    proxyOptions.auth = SquidProxy::Auth::Basic;
    SquidProxy squid(proxyOptions);
    if (!squid.available()) GTEST_SKIP() << squid.reason();
    const std::string proxy = squid.urlWithCredentials("player", wrongPassword);
    ScopedEnvironment httpsProxy{"https_proxy", proxy.c_str()};
    ScopedEnvironment httpsProxyUpper{"HTTPS_PROXY", nullptr};
    ScopedEnvironment allProxy{"all_proxy", nullptr};
    ScopedEnvironment allProxyUpper{"ALL_PROXY", nullptr};
    ScopedEnvironment noProxy{"no_proxy", nullptr};
    ScopedEnvironment noProxyUpper{"NO_PROXY", nullptr};
    serve(release(7), "\"r7\"");

    // Without a runtime the updater would try three times.
    ManifestFetch::Result result = fetch(ManifestFetchLimits::updater(false), false);
    EXPECT_FALSE(result.fetched);
    EXPECT_TRUE(mWaits->waits().empty());
    EXPECT_EQ(0u, mServer.requests().size());
    Lines failures;
    for (const std::string& line : mLines) {
        if (line.rfind("Manifest fetch failed: ", 0) == 0) failures.push_back(line);
        EXPECT_EQ(std::string::npos, line.find(wrongPassword)) << line;
    }
    ASSERT_EQ(1u, failures.size()) << indented(mLines);
    EXPECT_NE(std::string::npos,
              failures[0].find("the proxy " + squid.url() + " refused the user name and password (HTTP 407)"))
        << failures[0];
    squid.stop();
    // One try: the transport learns the proxy's scheme, then offers the
    // credentials once.
    const std::string refused = "TCP_DENIED/407 CONNECT " + mServer.hostAndPort();
    EXPECT_EQ((Lines{refused + " -", refused + " player"}), squid.accessLog());
}

}  // namespace

namespace {

// The walk's outcome decides before the manifest is used: a hostile next
// root stops updates for this start with one line, a missing one (404)
// lets the manifest of the built-in keys through, and a root of other
// release keys makes the built-in key's manifest refused.
TEST_F(ManifestFetchTest, TheRootWalkDecidesBeforeTheManifestIsUsed) {
    const std::string manifest = release(7);
    serve(manifest, "\"r7\"");
    Response huge = Response::text(200, std::string(600 * 1024, ' '));
    Response endless = Response::endlessBody();
    struct Case {
        const char* what;
        std::optional<Response> root;  // none: 404
        bool used;
        const char* line;  // a line of the log, by its start
    };
    TestSigningKey other;
    TrustRoot rotated = testing_support::makeRoot(2, 4102444800LL, {&other}, 1, {&other}, 1);
    const std::string rotatedFile = testing_support::signRoot(rotated, {&mKey, &other});
    const Case cases[] = {
        {"no next root", std::nullopt, true, "Manifest signature verified with built-in key 1: release 7"},
        {"a root past 512 KiB", huge, false, "Root fetch failed: "},
        {"an endless root", endless, false, "Root fetch failed: "},
        {"a root of other release keys", Response::text(200, rotatedFile), false,
         "Manifest refused: the signatures verify with 0 of the release keys of root 2, 1 needed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;  // each case a player of its own
        if (c.root) mServer.setResponse("/ov/root/2.json", *c.root);
        ManifestFetch::Options options;
        options.url = mServer.url(kPath);
        options.limits = ManifestFetchLimits::launcher();
        options.stateFolder = dir.path();
        options.keys = {mKey.publicKeyBase64()};
        ManifestFetch::Result result;
        {
            LogFile log(dir.file("log.txt"), false, false);
            result = ManifestFetch::fetch(options, log);
        }
        const Lines lines = testing_support::readLines(dir.file("log.txt"));
        EXPECT_EQ(c.used, !result.manifest.empty()) << indented(lines);
        EXPECT_TRUE(containsPrefix(lines, c.line)) << indented(lines);
    }
}

}  // namespace

namespace {

// A signature file that never ends, is huge or trickles is refused within
// the check's bounds; the manifest is not used.
TEST_F(ManifestFetchTest, AnEndlessHugeOrTricklingSignatureIsRefused) {
    const std::string manifest = release(7);
    const std::string good = mKey.signatureFile(manifest);
    std::string many;
    for (int i = 0; i < 40; ++i) many += good;  // past 32 lines
    Response trickling = Response::trickling(good, std::chrono::milliseconds(400));
    const Response cases[] = {Response::endlessBody(), Response::text(200, std::string(2 * 1024 * 1024, 'A')),
                              Response::text(200, many), trickling};
    for (const Response& signature : cases) {
        TempDir dir;
        mServer.setResponse(kPath, Response::text(200, manifest));
        mServer.setResponse(kPath + ".sig", signature);
        ManifestFetch::Options options;
        options.url = mServer.url(kPath);
        options.limits = ManifestFetchLimits{1000, 2000, 1};
        options.stateFolder = dir.path();
        options.keys = {mKey.publicKeyBase64()};
        ManifestFetch::Result result;
        {
            LogFile log(dir.file("log.txt"), false, false);
            result = ManifestFetch::fetch(options, log);
        }
        const Lines lines = testing_support::readLines(dir.file("log.txt"));
        EXPECT_TRUE(result.manifest.empty()) << indented(lines);
        EXPECT_TRUE(containsPrefix(lines, "Manifest refused: ")) << indented(lines);
    }
}

}  // namespace
