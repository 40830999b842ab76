// A player behind a proxy: the installed launcher and updater started as
// real processes against the loopback origin, with a real squid between
// them. Where a network namespace can be made, the players run inside one
// whose only way out is squid (a direct connection to the origin fails
// there, as the tests show); the desktop's settings and PAC files are
// GNOME's of the test's own, read by libproxy. Each case checks what
// reached squid (its access log), what the player was told, and that no
// password is in any of our logs or outputs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/ProxyChoice.h"
#include "testing/DesktopProxySettings.h"
#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/LogLines.h"
#include "testing/NetworkNamespace.h"
#include "testing/ProcessRunner.h"
#include "testing/SquidProxy.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::contains;
using testing_support::containsPrefix;
using testing_support::DesktopProxySettings;
using testing_support::HttpsTestServer;
using testing_support::indented;
using testing_support::LauncherBundle;
using testing_support::messageBoxLines;
using testing_support::NetworkNamespace;
using testing_support::readLines;
using testing_support::Response;
using testing_support::SquidProxy;
using testing_support::TestJar;
using Lines = std::vector<std::string>;
using Auth = SquidProxy::Auth;

const std::string kJarPath = "/files/launcher.jar.lzma";
const std::string kVersion = "17";
const std::string kPassword = "s3cret-Pa55";
const std::string kWrongPassword = "not-the-Pa55";
const std::chrono::seconds kJourneyTime(120);
const std::string kProxyMessage =
    "Orvanta updater: The network's proxy asks for a user name and password. Please write them as "
    "user:password in the file \"";

std::string sha1(const std::string& path) { return testing_support::sha1OfFile(path); }

// What a player's start left behind, every process of it ended.
struct Journey {
    testing_support::ProcessResult first;
    bool ended = false;
    std::string out;  // standard output of every process of the journey
    std::string err;  // standard error of every process of the journey
};

// One installation with an origin of its own, started as the player starts
// it; whatever of it still runs at the end is ended.
class ProxyWorld {
public:
    ProxyWorld() {
        fs::create_directories(site() + "/ov");
        fs::create_directories(site() + "/files");
        mServer.setDocumentRoot(site());
    }
    ~ProxyWorld() {
        for (pid_t pid : testing_support::processesBelow(mBundle.root())) kill(pid, SIGKILL);
    }
    ProxyWorld(const ProxyWorld&) = delete;
    ProxyWorld& operator=(const ProxyWorld&) = delete;

    ::testing::AssertionResult ready() const {
        if (!mBundle.installed()) return ::testing::AssertionFailure() << "cmake --install failed";
        if (mServer.port() == 0) return ::testing::AssertionFailure() << "no server";
        return ::testing::AssertionSuccess();
    }
    LauncherBundle& bundle() { return mBundle; }
    HttpsTestServer& server() { return mServer; }
    std::string site() const { return mBundle.root() + "/site"; }
    std::string installedJar() const { return mBundle.appDataFolder() + "/launcher.jar"; }

    // The runtime, and the launcher archive when given: what is installed.
    void install(bool withJar) {
        mBundle.linkRuntime(kVersion);
        if (withJar) mBundle.installJar(TestJar::Recording, mBundle.appDataFolder());
    }
    // The manifest naming the recording launcher archive, current or not
    // for what install() put there; its jar's SHA-1.
    std::string serveRelease() {
        const std::string archive = site() + kJarPath;
        EXPECT_EQ(0, testing_support::runCommand("xz --format=lzma -c '" +
                                                 testing_support::testJarPath(TestJar::Recording) + "' > '" +
                                                 archive + "'"));
        const std::string jar = sha1(testing_support::testJarPath(TestJar::Recording));
        const std::string text = "{\"java\": {\"sha1\": \"" + jar + "\", \"lzma\": {\"url\": \"" +
                                 mServer.url(kJarPath) + "\", \"sha1\": \"" + sha1(archive) +
                                 "\"}},\n \"osx\": {\"apphash\": \"" + sha1(mBundle.executablePath()) +
                                 "\", \"applink\": \"" + mServer.url("/files/Orvanta.zip") +
                                 "\", \"64\": {\"jre\": {\"version\": \"" + kVersion + "\"}}}}\n";
        EXPECT_TRUE(testing_support::writeFile(site() + testing_support::kManifestPath, text));
        return jar;
    }
    // The data folder's credentials file, mode 0600, with this line.
    void writeCredentials(const std::string& line) {
        fs::create_directories(mBundle.appDataFolder());
        const std::string path = credentialsPath();
        ASSERT_TRUE(testing_support::writeFile(path, line + "\n"));
        chmod(path.c_str(), 0600);
    }
    std::string credentialsPath() const {
        return mBundle.appDataFolder() + "/" + host::ProxyChoice::kCredentialsFileName;
    }

    // Starts the launcher (inside, when given: a network namespace's
    // wrapper) and waits until every process of the journey has ended.
    Journey play(const Lines& environment, const NetworkNamespace* inside = nullptr) {
        Journey journey;
        const std::string out = mBundle.root() + "/journey-out.txt";
        const std::string err = mBundle.root() + "/journey-err.txt";
        // Every process of the journey inherits these two files.
        Lines argv = {"/bin/sh", "-c", "out=$1 err=$2; shift 2; exec \"$@\" >\"$out\" 2>\"$err\"",
                      "sh", out, err, mBundle.executablePath()};
        if (inside != nullptr) argv = inside->inside(argv);
        journey.first = testing_support::runProcess(argv, mBundle.environmentFor(mServer, environment),
                                                    mBundle.root(), kJourneyTime);
        // The updater and the launcher it starts again are detached: the
        // journey has ended when nothing runs from the bundle.
        const auto deadline = std::chrono::steady_clock::now() + kJourneyTime;
        while (!testing_support::processesBelow(mBundle.root()).empty() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        journey.ended = testing_support::processesBelow(mBundle.root()).empty();
        journey.out = testing_support::readFile(out);
        journey.err = testing_support::readFile(err);
        EXPECT_TRUE(journey.first.started);
        EXPECT_FALSE(journey.first.timedOut);
        EXPECT_TRUE(journey.ended) << "the journey did not end in time";
        return journey;
    }

    Lines nativeLog() const { return readLines(mBundle.logPath()); }
    Lines updaterLog() const { return readLines(mBundle.updaterLogPath()); }
    bool javaRan() const { return fs::exists(mBundle.javaRecordPath()); }

    // No password of the tests in any file the journey wrote (its logs, its
    // outputs, anything in the data folder but the credentials file).
    ::testing::AssertionResult noPasswordWritten(const Journey& journey) const {
        std::vector<std::pair<std::string, std::string>> texts = {{"standard output", journey.out},
                                                                  {"standard error", journey.err}};
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(mBundle.appDataFolder(), error)) {
            if (!entry.is_regular_file() || entry.path() == credentialsPath()) continue;
            texts.emplace_back(entry.path().string(), testing_support::readFile(entry.path().string()));
        }
        for (const auto& [where, text] : texts) {
            for (const std::string& password : {kPassword, kWrongPassword}) {
                if (text.find(password) != std::string::npos)
                    return ::testing::AssertionFailure() << "a password in " << where;
            }
        }
        return ::testing::AssertionSuccess();
    }

private:
    LauncherBundle mBundle;
    HttpsTestServer mServer;
};

// Each line of squid's log is one of these, and the first is among them.
::testing::AssertionResult onlyLines(const Lines& log, const Lines& allowed, const std::string& needed) {
    if (!needed.empty() && !contains(log, needed))
        return ::testing::AssertionFailure() << "no \"" << needed << "\" in squid's log:" << indented(log);
    for (const std::string& line : log) {
        if (!contains(allowed, line))
            return ::testing::AssertionFailure() << "unexpected \"" << line << "\" in squid's log:" << indented(log);
    }
    return ::testing::AssertionSuccess();
}

// squid with that authentication, listening where the namespace's players
// reach it too; null when it cannot run (then the test skips).
std::unique_ptr<SquidProxy> startSquid(Auth auth, const NetworkNamespace* ns) {
    SquidProxy::Options options;
    options.auth = auth;
    options.password = kPassword;
    if (ns != nullptr) options.alsoListenOn = {ns->hostAddress()};
    auto squid = std::make_unique<SquidProxy>(options);
    if (!squid->available()) return nullptr;
    return squid;
}

// squid's line for a tunnel to the origin.
std::string tunnel(const HttpsTestServer& origin, const std::string& result, const std::string& user) {
    return result + " CONNECT " + origin.hostAndPort() + " " + user;
}

// A first install and the game's start, with squid as the only way out
// and Basic credentials from the data folder's file.
TEST(BehindProxyTest, FirstInstallThroughTheOnlyWayOut) {
    ProxyWorld world;
    ASSERT_TRUE(world.ready());
    NetworkNamespace ns;
    if (!ns.available()) GTEST_SKIP() << ns.reason();
    std::unique_ptr<SquidProxy> squid = startSquid(Auth::Basic, &ns);
    if (!squid) GTEST_SKIP() << SquidProxy(SquidProxy::Options{}).reason();

    // From inside, the origin cannot be reached but through squid.
    const testing_support::ProcessResult direct = testing_support::runProcess(
        ns.inside({"/usr/bin/curl", "-sS", "-m", "5", "--cacert", world.server().caBundlePath(),
                   world.server().url(testing_support::kManifestPath)}),
        {"PATH=/usr/bin:/bin"}, world.bundle().root(), std::chrono::seconds(20));
    EXPECT_EQ(7, direct.exitStatus) << direct.err;  // curl's "could not connect"
    EXPECT_EQ(0u, world.server().requests().size());

    world.install(false);
    const std::string jar = world.serveRelease();
    world.writeCredentials("player:" + kPassword);
    const Journey journey = world.play({"https_proxy=" + squid->url(ns.hostAddress())}, &ns);

    EXPECT_TRUE(world.javaRan()) << journey.err;
    EXPECT_EQ(jar, sha1(world.installedJar()));
    EXPECT_EQ(Lines{}, messageBoxLines(journey.err)) << journey.err;
    EXPECT_TRUE(contains(world.nativeLog(), "Specified proxy is used"));
    EXPECT_TRUE(contains(world.updaterLog(), "Specified proxy is used"));
    EXPECT_GE(world.server().requestCount(kJarPath), 1u);
    squid->stop();
    // Every request went through squid's tunnel, as the player; a first
    // request may be answered with the challenge.
    const Lines log = squid->accessLog();
    const std::string passed = tunnel(world.server(), "TCP_TUNNEL/200", "player");
    EXPECT_TRUE(onlyLines(log, {passed, tunnel(world.server(), "TCP_DENIED/407", "-")}, passed));
    EXPECT_GE(std::count(log.begin(), log.end(), passed), 3);
    EXPECT_TRUE(world.noPasswordWritten(journey));
}

// A wrong password: the player is told once where the credentials go, the
// log says which proxy refused, and an installed game still starts.
TEST(BehindProxyTest, WrongPasswordTellsThePlayerAndTheInstalledGameStarts) {
    struct Case {
        const char* what;
        bool installed;
        Auth auth;
        bool inUrl;  // the wrong credentials in the proxy's URL, else in the file
    };
    const Case cases[] = {{"installed, Digest, the file's", true, Auth::Digest, false},
                          {"installed, Basic, the URL's", true, Auth::Basic, true},
                          {"first install, Digest, the file's", false, Auth::Digest, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProxyWorld w;
        ASSERT_TRUE(w.ready());
        NetworkNamespace ns;
        if (!ns.available()) GTEST_SKIP() << ns.reason();
        SquidProxy::Options options;
        options.auth = c.auth;
        options.password = kPassword;
        options.alsoListenOn = {ns.hostAddress()};
        SquidProxy squid(options);
        if (!squid.available()) GTEST_SKIP() << squid.reason();
        w.install(c.installed);
        w.serveRelease();
        std::string proxy = squid.url(ns.hostAddress());
        if (c.inUrl)
            proxy = squid.urlWithCredentials("player", kWrongPassword, ns.hostAddress());
        else
            w.writeCredentials("player:" + kWrongPassword);
        const Journey journey = w.play({"https_proxy=" + proxy}, &ns);

        const Lines boxes = messageBoxLines(journey.err);
        ASSERT_EQ(1u, boxes.size()) << journey.err;
        EXPECT_EQ(0u, boxes[0].rfind(kProxyMessage + w.credentialsPath() + "\"", 0)) << boxes[0];
        EXPECT_EQ(c.installed, w.javaRan()) << journey.err;
        const Lines log = c.installed ? w.nativeLog() : w.updaterLog();
        if (c.installed) {
            EXPECT_TRUE(contains(log, "The proxy " + squid.url(ns.hostAddress()) +
                                          " refused the connection: asking the player for its credentials"))
                << indented(log);
        }
        EXPECT_TRUE(containsPrefix(log, "Manifest fetch failed: ")) << indented(log);
        bool named = false;
        for (const std::string& line : log)
            named = named || line.find("the proxy " + squid.url(ns.hostAddress()) + " refused the user name and password (HTTP 407)") != std::string::npos;
        EXPECT_TRUE(named) << indented(log);
        EXPECT_EQ(0u, w.server().requests().size());
        squid.stop();
        for (const std::string& line : squid.accessLog())
            EXPECT_EQ(0u, line.rfind("TCP_DENIED/407 CONNECT " + w.server().hostAndPort(), 0)) << line;
        EXPECT_FALSE(squid.accessLog().empty());
        EXPECT_TRUE(w.noPasswordWritten(journey));
    }
}

// The route as the system says, for an installed game whose manifest is
// current: no proxy at all, the environment's with its bypass list, one
// that is down, the desktop's manual setting, and PAC files served on
// loopback (one that picks squid, one that says DIRECT, one that never
// arrives and is given up after a few seconds, with one log line).
TEST(BehindProxyTest, RouteAsTheSystemSays) {
    testing_support::HttpsTestServer pacServer(false);
    ASSERT_NE(0, pacServer.port());
    std::unique_ptr<SquidProxy> squid = startSquid(Auth::None, nullptr);
    if (!squid) GTEST_SKIP() << SquidProxy(SquidProxy::Options{}).reason();
    pacServer.setResponse("/proxy.pac", 200,
                          "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" +
                              std::to_string(squid->port()) + "\"; }\n");
    pacServer.setResponse("/direct.pac", 200, "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n");
    pacServer.setResponse("/hanging.pac", Response::stalling());
    // Said with the origin's address: each case's origin has its own.
    auto noteFor = [](const HttpsTestServer& origin) {
        return "The system's proxy settings gave no answer for https://" + origin.hostAndPort() +
               " within 3000 ms (a proxy auto-configuration that does not answer): connecting directly";
    };

    enum class Desktop { None, Manual, Pac };
    struct Case {
        const char* what;
        Lines environment;
        Desktop desktop;
        std::string pac;
        bool throughSquid;
        Lines logged;  // lines the launcher's log holds
        bool noted;    // and the note of an auto-configuration given up
    };
    const Case cases[] = {
        {"no proxy needed", {}, Desktop::None, "", false, {}, false},
        {"the environment's", {"https_proxy=" + squid->url()}, Desktop::None, "", true, {"Specified proxy is used"},
         false},
        {"no_proxy passes by it", {"https_proxy=" + squid->url(), "no_proxy=127.0.0.1"}, Desktop::None, "", false,
         {"Specified proxy is used", "A Proxy bypass list is used "}, false},
        {"the environment's before the desktop's", {"https_proxy=" + squid->url()}, Desktop::Pac, "/direct.pac",
         true, {"Specified proxy is used"}, false},
        {"the desktop's manual proxy", {}, Desktop::Manual, "", true, {}, false},
        {"a PAC file that picks it", {}, Desktop::Pac, "/proxy.pac", true, {}, false},
        {"a PAC file that says DIRECT", {}, Desktop::Pac, "/direct.pac", false, {}, false},
        {"a PAC file that never arrives", {}, Desktop::Pac, "/hanging.pac", false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProxyWorld w;
        ASSERT_TRUE(w.ready());
        w.install(true);
        w.serveRelease();
        DesktopProxySettings desktop;
        Lines environment = c.environment;
        if (c.desktop == Desktop::Manual) desktop.manual("127.0.0.1", squid->port());
        if (c.desktop == Desktop::Pac) desktop.autoConfiguration(pacServer.url(c.pac));
        if (c.desktop != Desktop::None) {
            for (const std::string& entry : desktop.environmentEntries()) environment.push_back(entry);
        }
        const size_t before = squid->accessLog().size();
        const Journey journey = w.play(environment);

        EXPECT_TRUE(w.javaRan()) << journey.err;
        EXPECT_EQ(Lines{}, messageBoxLines(journey.err)) << journey.err;
        EXPECT_GE(w.server().requestCount(testing_support::kManifestPath), 1u);
        const Lines log = w.nativeLog();
        EXPECT_TRUE(containsPrefix(log, "Java launcher is current: ")) << indented(log);
        for (const std::string& line : c.logged) {
            EXPECT_TRUE(contains(log, line)) << line << indented(log);
        }
        const std::string note = noteFor(w.server());
        EXPECT_EQ(c.noted ? 1 : 0, std::count(log.begin(), log.end(), note)) << indented(log);
        for (const char* proxyLine : {"Specified proxy is used", "A Proxy bypass list is used "}) {
            if (!contains(c.logged, proxyLine)) {
                EXPECT_FALSE(contains(log, proxyLine)) << proxyLine;
            }
        }
        const std::string through = "TCP_TUNNEL/200 CONNECT " + w.server().hostAndPort() + " -";
        EXPECT_TRUE(c.throughSquid ? squid->waitForLine(through, std::chrono::seconds(10))
                                   : !contains(squid->accessLog(), through))
            << indented(squid->accessLog());
        if (!c.throughSquid) {
            EXPECT_EQ(before, squid->accessLog().size()) << indented(squid->accessLog());
        }
    }
}

// A proxy that is down: the check fails at once, and the installed game
// starts as it does offline.
TEST(BehindProxyTest, AProxyThatIsDownLeavesTheInstalledGame) {
    ProxyWorld world;
    ASSERT_TRUE(world.ready());
    NetworkNamespace ns;
    if (!ns.available()) GTEST_SKIP() << ns.reason();
    std::unique_ptr<SquidProxy> squid = startSquid(Auth::None, &ns);
    if (!squid) GTEST_SKIP() << SquidProxy(SquidProxy::Options{}).reason();
    const std::string proxy = squid->url(ns.hostAddress());
    squid->stop();
    world.install(true);
    world.serveRelease();
    const Journey journey = world.play({"https_proxy=" + proxy}, &ns);

    EXPECT_TRUE(world.javaRan()) << journey.err;
    EXPECT_EQ(Lines{}, messageBoxLines(journey.err)) << journey.err;
    EXPECT_TRUE(containsPrefix(world.nativeLog(), "Manifest fetch failed: ")) << indented(world.nativeLog());
    EXPECT_EQ(0u, world.server().requests().size());
    EXPECT_EQ(Lines{}, squid->accessLog());
}

}  // namespace
