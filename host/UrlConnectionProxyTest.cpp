// Connections through a real proxy: squid on loopback, without
// authentication, with Basic and with Digest, in front of the loopback
// HTTPS origin (tunnelled with CONNECT) and a plain http one. Each case
// checks what reached squid (its access log) and that no password is in
// anything the connection reports.
#include "host/UrlConnection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "host/ProxyChoice.h"
#include "host/UrlHelperProcess.h"
#include "testing/HttpsTestServer.h"
#include "testing/LogLines.h"
#include "testing/RecordingUrlDelegate.h"
#include "testing/ScopedEnvironment.h"
#include "testing/SquidProxy.h"
#include "testing/TempDir.h"

namespace {

using testing_support::HttpsTestServer;
using testing_support::indented;
using testing_support::RecordingDelegate;
using testing_support::Response;
using testing_support::ScopedEnvironment;
using testing_support::SquidProxy;
using Auth = SquidProxy::Auth;
using Lines = std::vector<std::string>;

const std::string kPassword = "s3cret-Pa55";
const std::string kWrongPassword = "not-the-Pa55";

// What one fetch ended with.
struct Outcome {
    std::string last;  // the last event: "finished", "failed 307", ...
    std::string body;
    host::UrlFailure failure;
};

Outcome fetch(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    host::UrlRequest request;
    request.url = url;
    request.timeoutMs = 10000;
    request.headers = headers;
    RecordingDelegate delegate;
    host::UrlConnection connection(request, delegate);
    connection.start();
    EXPECT_TRUE(delegate.waitForEnd()) << url;
    return {delegate.last(), delegate.body(), delegate.failure()};
}

// Whether any of the texts holds a password of the test.
::testing::AssertionResult noPassword(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        for (const std::string& password : {kPassword, kWrongPassword}) {
            if (text.find(password) != std::string::npos)
                return ::testing::AssertionFailure() << "a password in \"" << text << "\"";
        }
    }
    return ::testing::AssertionSuccess();
}

class UrlConnectionProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(0, origin.port());
        origin.setResponse("/ov/launcher.json", 200, "{\"manifest\": 1}");
    }
    void TearDown() override {
        host::ProxyChoice::useCredentialsFile("");
        host::UrlHelperProcess::disable();
    }

    // The credentials file of the data folder, mode 0600, with this line.
    std::string credentialsFile(const std::string& line) {
        const std::string path = folder.file(host::ProxyChoice::kCredentialsFileName);
        EXPECT_TRUE(testing_support::writeFile(path, line + "\n"));
        chmod(path.c_str(), 0600);
        return path;
    }

    HttpsTestServer origin;
    testing_support::TempDir folder;
    ScopedEnvironment caBundle{"ORVANTA_CA_BUNDLE", origin.caBundlePath().c_str()};
    // Only what a case sets names a proxy.
    ScopedEnvironment httpProxy{"http_proxy", nullptr};
    ScopedEnvironment httpsProxy{"https_proxy", nullptr};
    ScopedEnvironment httpsProxyUpper{"HTTPS_PROXY", nullptr};
    ScopedEnvironment allProxy{"all_proxy", nullptr};
    ScopedEnvironment allProxyUpper{"ALL_PROXY", nullptr};
    ScopedEnvironment noProxy{"no_proxy", nullptr};
    ScopedEnvironment noProxyUpper{"NO_PROXY", nullptr};
};

// The manifest over https through squid's tunnel, with each way of
// authenticating, right and wrong; a try that squid refuses ends with the
// proxy's own failure, which names the proxy but no credentials.
TEST_F(UrlConnectionProxyTest, AuthenticationThroughTheTunnel) {
    struct Case {
        const char* what;
        Auth auth;
        std::string urlUser;      // credentials in the proxy's URL ("" none)
        std::string urlPassword;
        std::string fileLine;     // the credentials file's line ("" no file)
        std::string expectedLast;
        std::string squidResult;  // the start of squid's line
        std::string squidUser;
    };
    const Case cases[] = {
        {"no authentication asked", Auth::None, "", "", "", "finished", "TCP_TUNNEL/200", "-"},
        {"Basic, from the URL", Auth::Basic, "player", kPassword, "", "finished", "TCP_TUNNEL/200", "player"},
        {"Basic, from the file", Auth::Basic, "", "", "player:" + kPassword, "finished", "TCP_TUNNEL/200",
         "player"},
        {"Digest, from the URL", Auth::Digest, "player", kPassword, "", "finished", "TCP_TUNNEL/200", "player"},
        {"Digest, from the file", Auth::Digest, "", "", "player:" + kPassword, "finished", "TCP_TUNNEL/200",
         "player"},
        {"the URL's credentials before the file's", Auth::Basic, "player", kPassword, "player:" + kWrongPassword,
         "finished", "TCP_TUNNEL/200", "player"},
        {"Basic, wrong password", Auth::Basic, "", "", "player:" + kWrongPassword, "failed 307", "TCP_DENIED/407",
         ""},
        {"Digest, wrong password", Auth::Digest, "player", kWrongPassword, "", "failed 307", "TCP_DENIED/407", ""},
        {"Basic, no credentials", Auth::Basic, "", "", "", "failed 307", "TCP_DENIED/407", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SquidProxy::Options options;
        options.auth = c.auth;
        options.password = kPassword;
        SquidProxy squid(options);
        if (!squid.available()) GTEST_SKIP() << squid.reason();
        const std::string proxy =
            c.urlUser.empty() ? squid.url() : squid.urlWithCredentials(c.urlUser, c.urlPassword);
        ScopedEnvironment env("https_proxy", proxy.c_str());
        host::ProxyChoice::useCredentialsFile(c.fileLine.empty() ? "" : credentialsFile(c.fileLine));

        const size_t before = origin.requestCount("/ov/launcher.json");
        const Outcome outcome = fetch(origin.url("/ov/launcher.json"));
        EXPECT_EQ(c.expectedLast, outcome.last) << outcome.failure.reason;
        if (c.expectedLast == "finished") {
            EXPECT_EQ("{\"manifest\": 1}", outcome.body);
        } else {
            EXPECT_EQ(squid.url(), outcome.failure.proxy);
            EXPECT_NE(std::string::npos, outcome.failure.reason.find("the proxy " + squid.url())) << outcome.failure.reason;
            EXPECT_EQ(squid.url(), host::ProxyChoice::refusingProxy());
        }
        EXPECT_TRUE(noPassword({outcome.failure.reason, outcome.failure.proxy}));

        ASSERT_TRUE(squid.waitForLog(1, std::chrono::seconds(10)));
        squid.stop();
        const Lines log = squid.accessLog();
        const std::string tunnel = c.squidResult + " CONNECT " + origin.hostAndPort();
        // A refused Digest try may take two rounds (the challenge, then the wrong answer).
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(0u, log.back().rfind(tunnel, 0)) << indented(log);
        if (!c.squidUser.empty()) {
            EXPECT_EQ(tunnel + " " + c.squidUser, log.back());
        }
        EXPECT_EQ(c.expectedLast == "finished" ? 1u : 0u, origin.requestCount("/ov/launcher.json") - before);
    }
}

// A plain http fetch through a proxy that refuses: the proxy's 407 is its
// failure, not the URL's answer.
TEST_F(UrlConnectionProxyTest, PlainHttpRefusedByTheProxyFailsAsTheProxys) {
    SquidProxy::Options options;
    options.auth = Auth::Digest;
    SquidProxy squid(options);
    if (!squid.available()) GTEST_SKIP() << squid.reason();
    HttpsTestServer plain(false);
    plain.setResponse("/ov/launcher.json", 200, "plain");
    ScopedEnvironment env("http_proxy", squid.urlWithCredentials("player", kWrongPassword).c_str());

    const Outcome refused = fetch(plain.url("/ov/launcher.json"));
    EXPECT_EQ("failed 307", refused.last);
    EXPECT_EQ(squid.url(), refused.failure.proxy);
    EXPECT_TRUE(noPassword({refused.failure.reason}));
    EXPECT_EQ(0u, plain.requestCount("/ov/launcher.json"));

    ScopedEnvironment right("http_proxy", squid.urlWithCredentials("player", kPassword).c_str());
    const Outcome passed = fetch(plain.url("/ov/launcher.json"));
    EXPECT_EQ("finished", passed.last) << passed.failure.reason;
    EXPECT_EQ("plain", passed.body);
    EXPECT_TRUE(squid.waitForLine("TCP_MISS/200 GET " + plain.url("/ov/launcher.json") + " player",
                                  std::chrono::seconds(10)))
        << indented(squid.accessLog());
}

// no_proxy sends the origin's traffic past the proxy; a proxy that is down
// fails the try as a connection that could not be made.
TEST_F(UrlConnectionProxyTest, BypassAndAProxyThatIsDown) {
    SquidProxy squid(SquidProxy::Options{});
    if (!squid.available()) GTEST_SKIP() << squid.reason();
    ScopedEnvironment env("https_proxy", squid.url().c_str());
    {
        ScopedEnvironment bypass("no_proxy", "127.0.0.1");
        EXPECT_EQ("finished", fetch(origin.url("/ov/launcher.json")).last);
    }
    EXPECT_EQ(1u, origin.requestCount("/ov/launcher.json"));
    EXPECT_EQ(Lines{}, squid.accessLog());

    squid.stop();
    const Outcome down = fetch(origin.url("/ov/launcher.json"));
    EXPECT_EQ("failed " + std::to_string(host::kUrlErrorCannotConnectToHost), down.last) << down.failure.reason;
    EXPECT_EQ(1u, origin.requestCount("/ov/launcher.json"));
}

// A proxy libcurl cannot use fails the try in libcurl's words, which
// quote the proxy: its credentials are not among them.
TEST_F(UrlConnectionProxyTest, AnUnusableProxyIsNamedWithoutItsPassword) {
    for (const std::string& proxy : {"ftp://player:" + kPassword + "@127.0.0.1:21",
                                     "http://player:" + kPassword + "@[bad"}) {
        ScopedEnvironment env("https_proxy", proxy.c_str());
        const Outcome outcome = fetch(origin.url("/ov/launcher.json"));
        EXPECT_EQ(0u, outcome.last.rfind("failed", 0)) << proxy;
        EXPECT_NE(std::string::npos, outcome.failure.reason.find("proxy")) << outcome.failure.reason;
        EXPECT_TRUE(noPassword({outcome.failure.reason})) << proxy;
    }
    EXPECT_EQ(0u, origin.requestCount("/ov/launcher.json"));
}

// A download resumed through the tunnel: Range and If-Range reach the
// origin, which answers with the rest.
TEST_F(UrlConnectionProxyTest, ResumedDownloadThroughTheTunnel) {
    SquidProxy::Options options;
    options.auth = Auth::Basic;
    SquidProxy squid(options);
    if (!squid.available()) GTEST_SKIP() << squid.reason();
    const std::string body(100000, 'x');
    origin.setResponse("/files/launcher.jar.lzma", Response::resumable(body, "\"jar-1\""));
    ScopedEnvironment env("https_proxy", squid.urlWithCredentials("player", kPassword).c_str());

    const Outcome rest =
        fetch(origin.url("/files/launcher.jar.lzma"), {{"Range", "bytes=60000-"}, {"If-Range", "\"jar-1\""}});
    EXPECT_EQ("finished", rest.last) << rest.failure.reason;
    EXPECT_EQ(body.substr(60000), rest.body);
    const std::vector<testing_support::RecordedRequest> requests = origin.requests();
    ASSERT_EQ(1u, requests.size());
    bool range = false;
    for (const auto& [name, value] : requests[0].headers) range = range || (name == "Range" && value == "bytes=60000-");
    EXPECT_TRUE(range);
    // Squid writes a tunnel's line when it closes, after any challenge's line.
    const std::string tunnel = "TCP_TUNNEL/200 CONNECT " + origin.hostAndPort() + " player";
    ASSERT_TRUE(squid.waitForLine(tunnel, std::chrono::seconds(10))) << indented(squid.accessLog());
    EXPECT_EQ(tunnel, squid.accessLog().back());
}

// In a URL helper the same route is taken, with the credentials file the
// parent names, and a refusal there is this process's too.
TEST_F(UrlConnectionProxyTest, HelperProcessTakesTheSameRoute) {
    SquidProxy::Options options;
    options.auth = Auth::Basic;
    SquidProxy squid(options);
    if (!squid.available()) GTEST_SKIP() << squid.reason();
    ScopedEnvironment env("https_proxy", squid.url().c_str());
    host::UrlHelperProcess::enable(ORVANTA_URL_HELPER_PROBE);

    host::ProxyChoice::useCredentialsFile(credentialsFile("player:" + kPassword));
    EXPECT_EQ("finished", fetch(origin.url("/ov/launcher.json")).last);
    host::ProxyChoice::useCredentialsFile(credentialsFile("player:" + kWrongPassword));
    const Outcome refused = fetch(origin.url("/ov/launcher.json"));
    EXPECT_EQ("failed 307", refused.last);
    EXPECT_EQ(squid.url(), host::ProxyChoice::refusingProxy());
    EXPECT_TRUE(noPassword({refused.failure.reason}));

    ASSERT_TRUE(squid.waitForLog(2, std::chrono::seconds(10)));
    const Lines log = squid.accessLog();
    EXPECT_TRUE(testing_support::contains(log, "TCP_TUNNEL/200 CONNECT " + origin.hostAndPort() + " player"))
        << indented(log);
    EXPECT_EQ(0u, log.back().rfind("TCP_DENIED/407 CONNECT " + origin.hostAndPort(), 0)) << indented(log);
}

}  // namespace
