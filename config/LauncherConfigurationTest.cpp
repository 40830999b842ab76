/*
 * Runs LauncherConfiguration over real sockets on the loopback interface and compares what it
 * decides and logs, line by line. A test sets the installed state with install(), gives a server
 * an answer or a way to fail, and calls load(), where constructing the configuration does the
 * fetch. The decisions are then asked of mConfiguration, and newLines() returns what they logged.
 * The log file and mLogged are shared by these steps, so the order of calls fixes which lines a
 * comparison sees. The installed Java version matters to the request counts as well: load() tries
 * three times when it is empty and once when it is set.
 */
#include "config/LauncherConfiguration.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <cstdlib>
#include <list>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "config/ManifestTrust.h"
#include "testing/StubPlatform.h"
#include "testing/LogLines.h"
#include "settings/Settings.h"
#include "http/HTTPAbortHandle.h"
#include "http/HTTPResponse.h"
#include "testing/BlackHoleListener.h"
#include "testing/HttpsTestServer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDir.h"
#include "util/LogFile.h"

namespace {

using testing_support::HttpsTestServer;
using testing_support::StubPlatform;
using testing_support::TempDir;
using Lines = std::vector<std::string>;

// Used both as the path the test servers answer on and as the path in the fetched URL, so the two
// cannot drift apart.
const std::string kManifestPath = "/ov/launcher.json";
const std::string kAppHash = "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
const std::string kOtherHash = "de9f2c7fd25e1b3afad3e85a0bd17d9b100db4b3";
const std::string kJarHash = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const std::string kBundleLink = "https://127.0.0.1/ov/Orvanta.zip";
// What a build without signing keys logs at every fetch.
const std::string kUnchecked = "Manifests are not signature-checked: no key is built in";


// Builds a manifest from the parts a case cares about. An empty appHash drops the whole "osx"
// section, and with it the runtime version and link; an empty jarHash leaves an empty "java"
// object. An empty runtimeVersion is still written, as an empty string. For example, manifest("a",
// "17", "") gives {"osx": {"apphash": "a", "64": {"jre": {"version": "17"}}},"java": {}}.
std::string manifest(const std::string& appHash, const std::string& runtimeVersion,
                     const std::string& jarHash, const std::string& appLink = "") {
    // The link carries its own trailing comma because "apphash" always follows it.
    std::string link = appLink.empty() ? "" : R"("applink": ")" + appLink + R"(", )";
    std::string osx = appHash.empty() ? "" :
        R"("osx": {)" + link + R"("apphash": ")" + appHash + R"(", "64": {"jre": {"version": ")" +
        runtimeVersion + R"("}}},)";
    // The "java" object is always present and comes last, so the comma that ends the "osx" section
    // is valid JSON.
    std::string java = jarHash.empty() ? R"("java": {})" : R"("java": {"sha1": ")" + jarHash + R"("})";
    return "{" + osx + java + "}";
}

// The lines with the reason of a failed fetch cut after its URL, for the
// cases whose reason is libcurl's own words.
Lines withoutReasons(Lines lines) {
    const std::string prefix = "Manifest fetch failed: ";
    for (std::string& line : lines) {
        if (line.rfind(prefix, 0) != 0) continue;
        size_t cut = line.find(": ", prefix.size());
        if (cut != std::string::npos) line.resize(cut);
    }
    return lines;
}

// A configuration fetched from a loopback HTTPS server, over Settings whose
// installed state each test sets, with a fresh log per configuration.
class LauncherConfigurationTest : public ::testing::Test {
protected:
    // The variable names the test server's certificate bundle and must be set before the first
    // load(), or the fetch would have no reason to accept that server's certificate.
    LauncherConfigurationTest() {
        setenv("ORVANTA_CA_BUNDLE", mServer.caBundlePath().c_str(), 1);
        mSettings.manifestUrl = mServer.url(kManifestPath);
    }
    // The environment belongs to the whole process, so the path is removed before mServer is
    // destroyed and cannot reach a later test.
    ~LauncherConfigurationTest() override { unsetenv("ORVANTA_CA_BUNDLE"); }

    // Keeps the paths of the platform inside the test's own directory, so state files written by a
    // fetch end up there and go with the fixture. The launcher path is only named here, not
    // created.
    static StubPlatform makePlatform(const TempDir& dir) {
        StubPlatform platform;
        platform.executable = dir.file("launcher");
        platform.applicationDir = dir.path();
        platform.appDataFolder = dir.path();
        return platform;
    }

    // Changes the settings in memory only; it takes effect for a test at the next load(). An empty
    // string means that part is not installed.
    void install(const std::string& appHash, const std::string& javaVersion,
                 const std::string& jarHash) {
        mSettings.applicationHash = appHash;
        mSettings.javaVersion = javaVersion;
        mSettings.javaLauncherHash = jarHash;
    }

    // Builds a configuration (which fetches) and returns the lines it logged.
    Lines load() { return loadWithin(std::nullopt); }
    // Without limits the constructor that picks its own limits is used, and abort is then ignored.
    // The file is read only after construction, so the returned lines are those of the fetch and
    // of reading the manifest.
    Lines loadWithin(std::optional<ManifestFetchLimits> limits, HTTPAbortHandle* abort = nullptr) {
        // The old configuration goes first because it keeps logging through the LogFile that the
        // next line replaces.
        mConfiguration.reset();
        mLog = std::make_unique<LogFile>(mDir.file("log.txt"), false, false);
        mConfiguration = limits ? std::make_unique<LauncherConfiguration>(&mPlatform, mSettings, *mLog,
                                                                          *limits, abort)
                                : std::make_unique<LauncherConfiguration>(&mPlatform, mSettings, *mLog);
        // Marks the fetch's lines as seen, so the next newLines() starts with what a decision
        // logs.
        mLogged = testing_support::readLines(mDir.file("log.txt")).size();
        return testing_support::readLines(mDir.file("log.txt"));
    }

    // Lines logged since the last call of load() or of this.
    Lines newLines() {
        Lines all = testing_support::readLines(mDir.file("log.txt"));
        // Relies on the log only growing since mLogged was set: with 3 lines seen and 5 in the
        // file, the last 2 are returned.
        Lines fresh(all.begin() + static_cast<long>(mLogged), all.end());
        mLogged = all.size();
        return fresh;
    }

    // The order of these members matters. The platform and the arguments are built from mDir, and
    // mSettings from both of them. Destruction runs the other way, so the configuration goes
    // before its log and the log before the directory that holds the file.
    TempDir mDir;
    HttpsTestServer mServer;
    StubPlatform mPlatform = makePlatform(mDir);
    std::list<std::string> mArguments{mDir.file("launcher")};
    Settings mSettings{&mPlatform, mArguments};
    std::unique_ptr<LogFile> mLog;
    std::unique_ptr<LauncherConfiguration> mConfiguration;
    size_t mLogged = 0;
};

// Asks needsUpdate() first and then the three single decisions, since the combined one may stop
// early: with both hashes outdated it logs just the native line, while shouldUpdateJavaLauncher(),
// asked alone, still says true.
TEST_F(LauncherConfigurationTest, DecisionsAndTheirLogLines) {
    struct Case {
        const char* what;
        bool osx;
        std::string installedApp, installedJava, installedJar;
        std::string document;
        bool native, runtime, launcher;
        Lines needsUpdateLines;
    };
    const std::string J = kJarHash;
    // The documents hold no platform section but "osx", even where the osx flag is false, and
    // version "18" is still seen there. The flag thus changes what is decided about the runtime,
    // not which section is read. In "Java launcher is current: A(B)", A is the manifest's hash and
    // B the installed one, as the last case shows, where A is empty.
    const Case cases[] = {
        {"all current", true, kAppHash, "17", J, manifest(kAppHash, "17", J), false, false, false,
         {"Native launcher is current", "Java launcher is current: " + J + "(" + J + ")"}},
        {"native outdated stops at the first decision", true, kAppHash, "17", J,
         manifest(kOtherHash, "18", kOtherHash), true, false, true, {"Native update needed"}},
        {"no section for this platform", true, kAppHash, "17", J, manifest("", "", J), true, false,
         false, {"Native update needed"}},
        {"no section and no executable", true, "", "17", J, manifest("", "", J), false, false, false,
         {"Native launcher is current", "Java launcher is current: " + J + "(" + J + ")"}},
        {"upper-case digits never match", true, kAppHash, "17", J,
         manifest("2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12", "17", J), true, false, false,
         {"Native update needed"}},
        {"macOS never updates the runtime alone", true, kAppHash, "17", J, manifest(kAppHash, "18", J),
         false, false, false,
         {"Native launcher is current", "Java launcher is current: " + J + "(" + J + ")"}},
        {"on macOS another runtime version makes the bundle outdated", true, kAppHash, "17", J,
         manifest(kAppHash, "18", J, kBundleLink), true, false, false,
         {"The manifest names runtime \"18\" where \"17\" is installed: the bundle brings it"}},
        {"on macOS the same runtime version leaves the bundle current", true, kAppHash, "17", J,
         manifest(kAppHash, "17", J, kBundleLink), false, false, false,
         {"Native launcher is current", "Java launcher is current: " + J + "(" + J + ")"}},
        {"on macOS a manifest without a runtime version asks for none", true, kAppHash, "17", J,
         manifest(kAppHash, "", J, kBundleLink), false, false, false,
         {"Native launcher is current", "Java launcher is current: " + J + "(" + J + ")"}},
        {"elsewhere another runtime version is an update", false, kAppHash, "17", J,
         manifest(kAppHash, "18", J), false, true, false,
         {"Native launcher is current", "We need to update the java runtime!",
          "Java version: \"18\"", "Current Java version: \"17\""}},
        {"elsewhere the same runtime version is current", false, kAppHash, "17", J,
         manifest(kAppHash, "17", J), false, false, false,
         {"Native launcher is current", "Java launcher is current: " + J + "(" + J + ")"}},
        {"no runtime version in the manifest", false, kAppHash, "17", J, manifest(kAppHash, "", J),
         false, false, false,
         {"Native launcher is current", "Java launcher is current: " + J + "(" + J + ")"}},
        {"launcher outdated", true, kAppHash, "17", J, manifest(kAppHash, "17", kOtherHash), false,
         false, true, {"Native launcher is current", "We need to update the java launcher!"}},
        {"no launcher installed", true, kAppHash, "17", "", manifest(kAppHash, "17", J), false,
         false, true, {"Native launcher is current", "We need to update the java launcher!"}},
        {"manifest names no launcher hash", true, kAppHash, "17", J, manifest(kAppHash, "17", ""),
         false, false, false, {"Native launcher is current", "Java launcher is current: (" + J + ")"}},
    };
    for (const Case& c : cases) {
        // The flag, the settings and the server's answer must be in place before load(), which
        // fetches at once.
        mPlatform.osx = c.osx;
        install(c.installedApp, c.installedJava, c.installedJar);
        mServer.setResponse(kManifestPath, 200, c.document);
        load();
        // Fatal, because the decisions below say nothing about the case if its document was not
        // loaded.
        ASSERT_TRUE(mConfiguration->mLoaded) << c.what;
        EXPECT_EQ(c.native || c.runtime || c.launcher, mConfiguration->needsUpdate()) << c.what;
        // Must come between needsUpdate() and the single decisions; it takes the lines of the
        // first and leaves the count at zero for the others.
        EXPECT_EQ(c.needsUpdateLines, newLines()) << c.what;
        EXPECT_EQ(c.native, mConfiguration->shouldUpdateNativeLauncher()) << c.what;
        EXPECT_EQ(c.runtime, mConfiguration->shouldUpdateJavaRuntime()) << c.what;
        EXPECT_EQ(c.launcher, mConfiguration->shouldUpdateJavaLauncher()) << c.what;
        // Asked again, each decision logs again: one line each, three for a
        // runtime update.
        EXPECT_EQ(c.runtime ? 5u : 2u, newLines().size()) << c.what;
    }
}

// With no runtime installed there is nothing to fall back on, so a failure in transport is worth
// more tries; with one, a single try keeps the start short. Without signing keys no signature or
// root is requested, so each connection counted is one try for the manifest.
TEST_F(LauncherConfigurationTest, TriesThreeTimesOnlyWithoutARuntime) {
    mServer.setConnectionMode(HttpsTestServer::ConnectionMode::CloseOnAccept);
    struct Case {
        const char* javaVersion;
        size_t connections;
    };
    const Case cases[] = {{"", 3}, {"17", 1}};
    // The server's count runs on over the cases, so each is judged by the difference: 3 - 0 = 3,
    // then 4 - 3 = 1.
    size_t before = 0;
    for (const Case& c : cases) {
        install(kAppHash, c.javaVersion, kJarHash);
        Lines lines = load();
        EXPECT_EQ(c.connections, mServer.connectionCount() - before) << c.javaVersion;
        before = mServer.connectionCount();
        EXPECT_FALSE(mConfiguration->mLoaded);
        // Three failed tries still give one failure line, as the fetcher logs only the last of
        // them.
        EXPECT_EQ((Lines{"LauncherConfiguration from: " + mServer.url(kManifestPath), kUnchecked,
                         "Manifest fetch failed: " + mServer.url(kManifestPath),
                         "Failed to download config file"}),
                  withoutReasons(lines));
    }
    // The connections were closed before a request could be read, which shows that the counts
    // above are of connections and not of answers.
    EXPECT_EQ(0u, mServer.requestCount(kManifestPath));
}

// Separates two ways of not loading. A failed fetch logs its reason and then the usual line; a
// document that arrived but is refused logs its problem alone, without "Failed to download config
// file".
TEST_F(LauncherConfigurationTest, BodyDecidesWhetherItLoaded) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        bool loaded;
        const char* reason;  // of the failed fetch, null for none
        const char* problem = nullptr;  // of a fetched document that is refused
    };
    const Case cases[] = {
        {"valid manifest", 200, manifest(kAppHash, "17", kJarHash), true, nullptr},
        {"valid JSON without sections", 200, "{\"other\": 1}", true, nullptr},
        {"error page", 500, "<html>Internal Server Error</html>", false, "HTTP status 500"},
        {"error answer that is valid JSON", 404, "{\"message\":\"Not Found\"}", false, "HTTP status 404"},
        {"server error that is a manifest", 503, manifest(kAppHash, "17", kJarHash), false,
         "HTTP status 503"},
        {"empty body", 200, "", false, "HTTP status 200 with an empty body"},
        {"not found without body", 404, "", false, "HTTP status 404"},
        {"a manifest of the wrong shape", 200, "{\"osx\": []}", false, nullptr,
         "The manifest's field \"osx\" is an array, not an object"},
        {"a captive portal's page", 200, "<html>Sign in</html>", false, nullptr,
         "The manifest is not JSON: line 1, column 1: Syntax error: value, object or array expected."},
    };
    for (const Case& c : cases) {
        install(kAppHash, "17", kJarHash);
        mServer.setResponse(kManifestPath, c.status, c.body);
        Lines lines = load();
        EXPECT_EQ(c.loaded, mConfiguration->mLoaded) << c.what;
        Lines expected{"LauncherConfiguration from: " + mServer.url(kManifestPath), kUnchecked};
        if (c.reason != nullptr) {
            expected.push_back("Manifest fetch failed: " + mServer.url(kManifestPath) + ": " + c.reason);
            expected.push_back("Failed to download config file");
        }
        if (c.problem != nullptr) expected.push_back(c.problem);
        EXPECT_EQ(expected, lines) << c.what;
    }
    // One request for each of the nine cases: a runtime is installed, so no case is tried again.
    EXPECT_EQ(9u, mServer.requestCount(kManifestPath));
}

// With no manifest the installed files are all there is, so both a launcher and a runtime must be
// present. Being non-empty is what counts: "h" is no real hash and still passes.
TEST_F(LauncherConfigurationTest, CanRunWithoutConfigNeedsJarAndRuntime) {
    mServer.setConnectionMode(HttpsTestServer::ConnectionMode::CloseOnAccept);
    struct Case {
        const char* jar;
        const char* java;
        bool expected;
    };
    const Case cases[] = {{"h", "17", true}, {"", "17", false}, {"h", "", false}, {"", "", false}};
    for (const Case& c : cases) {
        install(kAppHash, c.java, c.jar);
        load();
        ASSERT_FALSE(mConfiguration->mLoaded);
        // Read before and after the question, to show that asking it logs nothing.
        Lines before = testing_support::readLines(mDir.file("log.txt"));
        EXPECT_EQ(c.expected, mConfiguration->canRunWithoutConfig()) << c.jar << "/" << c.java;
        EXPECT_EQ(before, testing_support::readLines(mDir.file("log.txt")));
    }
}

}  // namespace

namespace {

TEST_F(LauncherConfigurationTest, OversizedManifestIsNotFetched) {
    install(kAppHash, "", kJarHash);
    // Valid JSON, but more than any manifest needs.
    std::string padded = manifest(kAppHash, "17", kJarHash);
    // The spaces go in right after the opening brace, where JSON allows them. They alone fill the
    // limit, so the manifest's own characters push the body over it and the size is the only
    // reason to refuse it.
    padded.insert(1, std::string(HTTPResponse::kMaxBodyBytes, ' '));
    mServer.setResponse(kManifestPath, 200, padded);
    Lines lines = load();
    EXPECT_FALSE(mConfiguration->mLoaded);
    EXPECT_EQ((Lines{"LauncherConfiguration from: " + mServer.url(kManifestPath), kUnchecked,
                     "Manifest fetch failed: " + mServer.url(kManifestPath) +
                         ": the answer is larger than 1048576 bytes",
                     "Failed to download config file"}),
              lines);
    // An oversized answer is tried again like a failure in transport, and no runtime is installed
    // here, so there are three requests.
    EXPECT_EQ(3u, mServer.requestCount(kManifestPath));
}

// A plain loopback server stands in as every proxy of the environment: a
// request for any host would reach it, without a name query of ours.
TEST_F(LauncherConfigurationTest, DocumentationHostIsNeverContacted) {
    HttpsTestServer proxy(false);
    std::string proxyUrl = "http://" + proxy.hostAndPort();
    testing_support::ScopedEnvironment https("https_proxy", proxyUrl.c_str());
    testing_support::ScopedEnvironment all("ALL_PROXY", proxyUrl.c_str());
    // An inherited no_proxy could list a host that bypasses the proxy, and its connections would
    // then go uncounted.
    testing_support::ScopedEnvironment none("no_proxy", nullptr);
    install(kAppHash, "", kJarHash);
    struct Case {
        std::string url;
        Lines lines;
        // Zero shows that the host was turned away before any network use. Three is the number of
        // tries without a runtime, which proves that the proxy really does see requests for other
        // hosts.
        size_t connections;
    };
    const std::string unreserved = "https://manifest.orvanta.test/ov/launcher.json";
    const Case cases[] = {
        {"https://manifest.orvanta.example/ov/launcher.json",
         {"LauncherConfiguration from: https://manifest.orvanta.example/ov/launcher.json",
          "No manifest host is configured"},
         0},
        // The stand-in proxy sees what any other host would cause.
        {unreserved,
         {"LauncherConfiguration from: " + unreserved, kUnchecked, "Manifest fetch failed: " + unreserved,
          "Failed to download config file"},
         3},
    };
    for (const Case& c : cases) {
        size_t before = proxy.connectionCount();
        mSettings.manifestUrl = c.url;
        // load() must run before the count is compared below. The reasons are cut off because the
        // wording of a proxy failure comes from libcurl.
        EXPECT_EQ(c.lines, withoutReasons(load())) << c.url;
        EXPECT_FALSE(mConfiguration->mLoaded) << c.url;
        EXPECT_EQ(c.connections, proxy.connectionCount() - before) << c.url;
    }
}

}  // namespace

namespace {

// A fetch past its limits, or one the server refuses, says which URL and
// why in one line, then the usual one.
TEST_F(LauncherConfigurationTest, FailedFetchSaysWhyInOneLine) {
    testing_support::BlackHoleListener blackHole;
    ASSERT_NE(0, blackHole.port());
    // The server accepts and answers, so the connection limit is met; the pauses then stretch the
    // body past the limit for the whole try.
    mServer.setResponse(kManifestPath, testing_support::Response::trickling(
                                           manifest(kAppHash, "17", kJarHash), std::chrono::milliseconds(200)));
    // Takes a port that was just in use and closes its server at the end of the block, so that a
    // connection to it is refused rather than left unanswered.
    int closedPort;
    {
        HttpsTestServer gone(false);
        closedPort = gone.port();
    }
    struct Case {
        const char* what;
        std::string url;
        const char* reason;  // begins the text after the URL
    };
    const Case cases[] = {
        {"black-holed host", "https://" + blackHole.hostAndPort() + kManifestPath,
         "the connection set-up took longer than 300 ms: Timeout was reached"},
        {"trickling host", mServer.url(kManifestPath), "the whole try took longer than 1000 ms"},
        {"refused connection", "https://127.0.0.1:" + std::to_string(closedPort) + kManifestPath,
         "Couldn't connect to server"},
    };
    install(kAppHash, "17", kJarHash);
    for (const Case& c : cases) {
        mSettings.manifestUrl = c.url;
        // The short limits keep the test quick, and the first two come back in the expected
        // reasons as 300 ms for the connection and 1000 ms for the whole try.
        Lines lines = loadWithin(ManifestFetchLimits{300, 1000, 1});
        EXPECT_FALSE(mConfiguration->mLoaded) << c.what;
        // Fatal, since the checks below index up to lines[3].
        ASSERT_EQ(4u, lines.size()) << c.what;
        EXPECT_EQ(kUnchecked, lines[1]) << c.what;
        const std::string prefix = "Manifest fetch failed: " + c.url + ": " + c.reason;
        // Tests only that the line begins with the prefix, as more text may follow the part of the
        // reason that is fixed.
        EXPECT_EQ(0u, lines[2].rfind(prefix, 0)) << c.what << ": " << lines[2];
        EXPECT_EQ("Failed to download config file", lines[3]) << c.what;
    }
}

// Covers an abort before the fetch and one in the middle of it; both must log the same four lines.
TEST_F(LauncherConfigurationTest, AnAbortEndsTheFetch) {
    install(kAppHash, "17", kJarHash);
    mServer.setResponse(kManifestPath, testing_support::Response::stalling());
    const Lines aborted{"LauncherConfiguration from: " + mServer.url(kManifestPath), kUnchecked,
                        "Manifest fetch failed: " + mServer.url(kManifestPath) + ": aborted",
                        "Failed to download config file"};
    {
        HTTPAbortHandle early;
        early.abort();
        EXPECT_EQ(aborted, loadWithin(ManifestFetchLimits::updater(true), &early));
        // Checked before the second load, which does connect. A handle that is already aborted
        // cannot be attached to the request, so it is never sent.
        EXPECT_EQ(0u, mServer.connectionCount());
    }
    HTTPAbortHandle handle;
    // Aborts from a second thread because the main one is blocked inside the load. Waiting for the
    // request to arrive first makes sure that the abort meets a fetch under way and not one yet to
    // start.
    std::thread closer([&] {
        if (mServer.waitForRequests(kManifestPath, 1, std::chrono::seconds(20))) handle.abort();
    });
    EXPECT_EQ(aborted, loadWithin(ManifestFetchLimits::updater(true), &handle));
    // The thread uses handle by reference and must be joined before either is destroyed; a
    // joinable std::thread ends the process in its destructor. The check above is non-fatal for
    // the same reason, as a fatal one would return before this line.
    closer.join();
    EXPECT_FALSE(mConfiguration->mLoaded);
    EXPECT_TRUE(handle.aborted());
}

// A FIFO named as the extra CA file would block the fetch in its open; a
// link to /dev/zero would fill memory.
TEST_F(LauncherConfigurationTest, ExtraCaFileThatIsNoRegularFileIsLoggedAndIgnored) {
    install(kAppHash, "17", kJarHash);
    // Plain HTTP needs no certificate, so the manifest still loads when the CA file is ignored,
    // and the only extra line is the one about that file.
    HttpsTestServer plain(false);
    plain.setResponse(kManifestPath, 200, manifest(kAppHash, "17", kJarHash));
    mSettings.manifestUrl = plain.url(kManifestPath);
    const std::string fifo = mDir.file("ca.fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string zero = mDir.file("ca.zero");
    std::filesystem::create_symlink("/dev/zero", zero);
    const std::pair<std::string, std::string> cases[] = {{fifo, "not a regular file"},
                                                         {zero, "not a regular file"}};
    for (const auto& [path, kind] : cases) {
        // Replaces the bundle path set by the fixture for the length of one case.
        testing_support::ScopedEnvironment extra("ORVANTA_CA_BUNDLE", path.c_str());
        EXPECT_EQ((Lines{"LauncherConfiguration from: " + plain.url(kManifestPath),
                         "ORVANTA_CA_BUNDLE names no regular file, ignored: " + path + " (" + kind + ")",
                         kUnchecked}),
                  loadWithin(ManifestFetchLimits::launcher()));
        EXPECT_TRUE(mConfiguration->mLoaded);
    }
}

// A phased release holds back an installation whose turn has not come,
// but never one with nothing runnable, and never a critical release.
TEST_F(LauncherConfigurationTest, APhasedReleaseWaitsForThisInstallationsTurn) {
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Published an hour ago, so a turn at the moment of publication has already come, while one
    // three days after it is still ahead.
    const std::string published = ManifestTrust::formatUtcTime(now - 3600);
    // The extra text goes inside the "release" object after its last field, so it must bring its
    // own leading comma. The launcher hash differs from the installed one, so an update is due
    // unless the rollout holds it back.
    auto phased = [&](const std::string& extra) {
        return "{\"java\": {\"sha1\": \"" + kOtherHash + "\"}, \"release\": {\"version\": 8, \"expires\": "
               "\"2099-01-01T00:00:00Z\", \"published\": \"" + published + "\", \"rolloutdays\": 3" + extra + "}}";
    };
    struct Case {
        const char* what;
        const char* cohort;
        std::string jarHash;  // installed; empty: nothing runnable
        std::string document;
        bool held;
    };
    const Case cases[] = {
        {"its turn comes in three days", "999999\n", kJarHash, phased(""), true},
        {"its turn came at publication", "0\n", kJarHash, phased(""), false},
        {"nothing runnable", "999999\n", "", phased(""), false},
        {"a critical release", "999999\n", kJarHash, phased(", \"critical\": true"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        install(kAppHash, "17", c.jarHash);
        // The cohort file lies in the platform's data folder and must be written before load(), so
        // that the decision finds this case's value.
        ASSERT_TRUE(testing_support::writeFile(mDir.file("rolloutcohort.txt"), c.cohort));
        mServer.setResponse(kManifestPath, 200, c.document);
        load();
        ASSERT_TRUE(mConfiguration->mLoaded);
        EXPECT_EQ(!c.held, mConfiguration->shouldUpdateJavaLauncher());
        Lines lines = newLines();
        const std::string rolling = "Release 8 is rolling out: this installation's turn comes at ";
        // load() already counted the fetch's lines, so these come from the decision alone, and the
        // rollout line must appear exactly when the update is held.
        EXPECT_EQ(c.held, testing_support::containsPrefix(lines, rolling)) << testing_support::indented(lines);
        if (c.held) {
            long long turn = 0;
            ASSERT_TRUE(ManifestTrust::parseUtcTime(lines.back().substr(rolling.size()), turn)) << lines.back();
            // The last cohort waits for nearly the full rollout: 3 * 86400 = 259200 s after
            // publication, which is 255600 s, or 71 hours, from now. The tolerance takes up the
            // rounding to whole seconds.
            EXPECT_NEAR(static_cast<double>(now - 3600 + 3 * 86400), static_cast<double>(turn), 2.0);
        }
    }
}

// A mirror that is not https is left out with one line; the others are used.
TEST_F(LauncherConfigurationTest, MirrorsThatAreNotHttpsAreLeftOutWithOneLine) {
    install(kAppHash, "17", kJarHash);
    mServer.setResponse(kManifestPath, 200,
                        "{\"java\": {\"sha1\": \"" + kOtherHash +
                            "\", \"lzma\": {\"mirrors\": [\"http://a.example/l.lzma\", \"https://b.example/l.lzma\"]}}}");
    Lines lines = load();
    ASSERT_TRUE(mConfiguration->mLoaded);
    // The mirrors are filtered while the configuration is built, so the list is complete right
    // after load() and one bad entry does not cost the manifest or the other mirror.
    EXPECT_EQ(std::vector<std::string>{"https://b.example/l.lzma"}, mConfiguration->mLauncherArchiveMirrors);
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "Download mirror left out, not https: http://a.example/l.lzma"))
        << testing_support::indented(lines);
}

}  // namespace
