/*
 * Runs real fetches through HTTPRequest against local test servers and checks status, code, body
 * and what the servers recorded. A usual test starts a server, points CaBundle at its certificate
 * authority, registers responses, calls send() and then compares. Since send() blocks, tests that
 * interrupt a running try from outside call it on a second thread and wait until the server has
 * seen the request. Retries are proved from the server's side, by counting connections or
 * requests. CaBundle changes the environment of the whole process, so the tests rely on running
 * one after another.
 */
#include "http/HTTPRequestInternalOSX.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/HTTPRequest.h"
#include "http/IOSHttpRequestGlue.h"
#include "testing/BlackHoleListener.h"
#include "testing/HttpsTestServer.h"

using testing_support::HttpsTestServer;
using testing_support::RecordedRequest;
using testing_support::Response;

namespace {

// Bounds the waits for an event from another thread, so that a missing event fails or releases the
// test instead of hanging it.
constexpr std::chrono::seconds kWait(20);

// Sets ORVANTA_CA_BUNDLE (unset for an empty path) for the test's lifetime
// and keeps loopback traffic away from any proxy of the environment.
class CaBundle {
public:
    explicit CaBundle(const std::string& path) {
        if (path.empty()) {
            unsetenv("ORVANTA_CA_BUNDLE");
        } else {
            setenv("ORVANTA_CA_BUNDLE", path.c_str(), 1);
        }
        setenv("no_proxy", "127.0.0.1,localhost", 1);
    }
    ~CaBundle() { unsetenv("ORVANTA_CA_BUNDLE"); }
    CaBundle(const CaBundle&) = delete;
    CaBundle& operator=(const CaBundle&) = delete;
};

// A timeOut of 0 keeps the default of 30 s; it does not mean no limit or an immediate one.
HTTPResponse::Status fetch(const std::string& url, int tries = 1, unsigned int timeOut = 0) {
    HTTPRequest request(url);
    request.setNumberOfDownloadTries(tries);
    if (timeOut != 0) request.setTimeOut(timeOut);
    request.send();
    return request.getResponse().getStatus();
}

// A port on 127.0.0.1 that nothing listens on: a server's, after it stopped.
int closedPort() {
    HttpsTestServer server(false);
    return server.port();
}

}  // namespace

TEST(HTTPRequestInternalOSXTest, SendsTheFixedHeadersAndMethod) {
    HttpsTestServer server;
    CaBundle trust(server.caBundlePath());
    server.setResponse("/ov/launcher.json", 200, "{}");

    HTTPRequest request(server.url("/ov/launcher.json"));
    request.send();
    ASSERT_EQ(HTTPResponse::Finished, request.getResponse().getStatus());

    std::vector<RecordedRequest> received = server.requests();
    ASSERT_EQ(1u, received.size());
    const RecordedRequest& r = received[0];
    EXPECT_EQ("GET /ov/launcher.json HTTP/1.1", r.requestLine);
    EXPECT_EQ("Orvanta/OSX", r.header("User-Agent"));
    EXPECT_EQ("utf-8", r.header("Charset"));
    EXPECT_EQ("text/plain", r.header("Content-Type"));
    // A request without cookies still sends the field, with an empty value, because the transport
    // sets it unconditionally.
    EXPECT_TRUE(r.hasHeader("Cookie"));
    EXPECT_EQ("", r.header("Cookie"));
    EXPECT_FALSE(r.hasHeader("Content-Length"));
    EXPECT_EQ("", r.body);
    // Content-Type is added rather than set, so a second one from elsewhere would show as a count
    // of 2. Names are compared without case, as HTTP defines them.
    for (const char* once : {"User-Agent", "Charset", "Content-Type", "Cookie"}) {
        size_t count = 0;
        for (const auto& h : r.headers) count += strcasecmp(h.first.c_str(), once) == 0 ? 1 : 0;
        EXPECT_EQ(1u, count) << once;
    }
}

TEST(HTTPRequestInternalOSXTest, DefaultTimeOutIsThirtySeconds) {
    HTTPRequest request("https://127.0.0.1:1/");
    auto& transport = request.castRequestAs<HTTPRequestInternalOSX>();
    // A reference into the glue's request: the setters called below change what it shows, so the
    // same variable serves both rounds of checks. Nothing is sent, so the URL needs no server.
    const host::UrlRequest& sent = transport.getGlue().getURLRequest();
    EXPECT_EQ(30000u, sent.timeoutMs);
    // No limits of their own by default, but a speed floor.
    EXPECT_EQ(0u, sent.connectTimeoutMs);
    EXPECT_EQ(0u, sent.tryTimeoutMs);
    EXPECT_EQ(1024u, sent.speedFloorBytesPerSecond);
    EXPECT_EQ(30u, sent.speedFloorSeconds);
    request.setTimeOut(1500);
    request.setConnectTimeOut(2000);
    request.setTryTimeOut(9000);
    request.setSpeedFloor(0, 0);
    EXPECT_EQ(1500u, sent.timeoutMs);
    EXPECT_EQ(2000u, sent.connectTimeoutMs);
    EXPECT_EQ(9000u, sent.tryTimeoutMs);
    EXPECT_EQ(0u, sent.speedFloorBytesPerSecond);
}

// The response says why a fetch did not bring an answer, in words.
TEST(HTTPRequestInternalOSXTest, TheResponseSaysWhyAFetchFailed) {
    HttpsTestServer server;
    CaBundle trust(server.caBundlePath());
    server.setResponse("/gone", 404, "gone");
    // Has to last longer than the 1000 ms allowed for the whole try below, while the default
    // time-out and speed floor need 30 s and so cannot end it first.
    server.setResponse("/trickle", Response::trickling(std::string(100, 't'), std::chrono::milliseconds(200)));
    testing_support::BlackHoleListener blackHole;
    ASSERT_NE(0, blackHole.port());
    struct Case {
        const char* what;
        std::string url;
        HTTPResponse::Status status;
        HTTPResponse::Limit limit;
        const char* described;  // found in describe()
    };
    const Case cases[] = {
        {"404", server.url("/gone"), HTTPResponse::Finished, HTTPResponse::Limit::None, "HTTP status 404"},
        {"refused", "https://127.0.0.1:" + std::to_string(closedPort()) + "/", HTTPResponse::Failed,
         HTTPResponse::Limit::None, "Couldn't connect to server"},
        {"black hole", "https://" + blackHole.hostAndPort() + "/", HTTPResponse::Failed,
         HTTPResponse::Limit::ConnectionSetUp, "connection set-up took longer than 300 ms"},
        {"trickle", server.url("/trickle"), HTTPResponse::Failed, HTTPResponse::Limit::WholeTry,
         "took longer than 1000 ms"},
    };
    for (const Case& c : cases) {
        HTTPRequest request(c.url);
        // Both limits apply to every row. In the black hole row 300 ms runs out before 1000 ms, so
        // the connection limit is the one reported.
        request.setConnectTimeOut(300);
        request.setTryTimeOut(1000);
        request.send();
        const HTTPResponse& response = request.getResponse();
        EXPECT_EQ(c.status, response.getStatus()) << c.what;
        EXPECT_EQ(c.limit, response.getLimit()) << c.what;
        // The error text is filled exactly when the fetch failed: the 404 row finishes, leaves it
        // empty, and still gets its status named by describe().
        EXPECT_EQ(c.status == HTTPResponse::Failed, !response.getError().empty()) << c.what;
        EXPECT_NE(std::string::npos, response.describe().find(c.described)) << c.what << ": " << response.describe();
    }
}

TEST(HTTPRequestInternalOSXTest, SlownessIsReportedUntilTheFloorEndsTheTry) {
    HttpsTestServer server;
    CaBundle trust(server.caBundlePath());
    server.setResponse("/slow", Response::trickling(std::string(100, 's'), std::chrono::milliseconds(300)));
    HTTPRequest request(server.url("/slow"));
    request.setSpeedFloor(100, 3);
    std::vector<unsigned int> reports;  // written on the transport's thread while send() blocks
    request.setOnSlowness([&reports](unsigned int seconds) { reports.push_back(seconds); });
    request.send();
    EXPECT_EQ(HTTPResponse::Failed, request.getResponse().getStatus());
    EXPECT_EQ(HTTPResponse::Limit::SpeedFloor, request.getResponse().getLimit());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(1u, reports.front());
    // Counted up while the rate stays below the floor.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    // At least 2 rather than exactly 3, since the try may end before its third second is reported.
    EXPECT_GE(reports.back(), 2u);
}

TEST(HTTPRequestInternalOSXTest, HttpErrorsFinishAndAreNotRetried) {
    HttpsTestServer server;
    CaBundle trust(server.caBundlePath());
    server.setResponse("/gone", 404, "gone");
    server.setResponse("/broken", 500, "broken");
    for (int code : {404, 500}) {
        std::string path = code == 404 ? "/gone" : "/broken";
        HTTPRequest request(server.url(path));
        // Three tries are allowed so that a retry would show: the request count would be 3 instead
        // of 1.
        request.setNumberOfDownloadTries(3);
        request.send();
        EXPECT_EQ(HTTPResponse::Finished, request.getResponse().getStatus()) << code;
        EXPECT_EQ(code, request.getResponse().getResponseCode()) << code;
        EXPECT_EQ(1u, server.requestCount(path)) << code;
    }
}

TEST(HTTPRequestInternalOSXTest, FailingTriesAreMadeExactlyAsOftenAsAllowed) {
    struct Case {
        bool tls;
        int tries;
    };
    const Case cases[] = {{true, 1}, {true, 3}, {false, 1}, {false, 4}};
    for (const Case& c : cases) {
        HttpsTestServer server(c.tls);
        CaBundle trust(server.caBundlePath());
        // The server hangs up before any request can be answered, so the tries are counted by
        // connections and not by requests.
        server.setConnectionMode(HttpsTestServer::ConnectionMode::CloseOnAccept);
        HTTPRequest request(server.url("/x"));
        request.setNumberOfDownloadTries(c.tries);
        request.send();
        EXPECT_EQ(HTTPResponse::Failed, request.getResponse().getStatus()) << c.tls << " " << c.tries;
        EXPECT_EQ(-100, request.getResponse().getResponseCode()) << c.tls << " " << c.tries;
        EXPECT_EQ(static_cast<size_t>(c.tries), server.connectionCount()) << c.tls << " " << c.tries;
    }
}

TEST(HTTPRequestInternalOSXTest, RefusedConnectionFails) {
    int port = closedPort();
    for (const char* scheme : {"http", "https"}) {
        std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/";
        EXPECT_EQ(HTTPResponse::Failed, fetch(url, 2)) << url;
    }
}

TEST(HTTPRequestInternalOSXTest, SilentServerFailsEveryTryAfterTheTimeOut) {
    struct Case {
        HttpsTestServer::ConnectionMode mode;
        const char* what;
    };
    // Silence in two phases: in Serve mode the handshake completes and the answer never comes, in
    // StallOnAccept not even the handshake gets going. The time-out must cover both.
    const Case cases[] = {{HttpsTestServer::ConnectionMode::Serve, "no answer to the request"},
                          {HttpsTestServer::ConnectionMode::StallOnAccept, "no TLS handshake"}};
    const auto timeOut = std::chrono::milliseconds(200);
    for (const Case& c : cases) {
        HttpsTestServer server;
        CaBundle trust(server.caBundlePath());
        server.setConnectionMode(c.mode);
        server.setResponse("/stall", Response::stalling());
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(HTTPResponse::Failed, fetch(server.url("/stall"), 2, static_cast<unsigned>(timeOut.count())))
            << c.what;
        auto elapsed = std::chrono::steady_clock::now() - start;
        // Each try waited out its time-out rather than failing on a close.
        EXPECT_GE(elapsed, 2 * timeOut) << c.what;
        EXPECT_EQ(2u, server.connectionCount()) << c.what;
    }
}

TEST(HTTPRequestInternalOSXTest, SlowButSteadyBodyIsNoTimeOut) {
    // Each pause is shorter than the time-out, the whole transfer longer.
    HttpsTestServer server;
    CaBundle trust(server.caBundlePath());
    std::string body(5000, 's');
    // Ten chunks of 500 bytes, 80 ms apart, take at least 9 * 80 = 720 ms, well past the 400 ms
    // time-out set below, while no single pause comes near it.
    server.setResponse("/slow", Response::chunked(body, std::vector<size_t>(10, 500),
                                                  std::chrono::milliseconds(80)));
    HTTPRequest request(server.url("/slow"));
    request.setTimeOut(400);
    request.send();
    EXPECT_EQ(HTTPResponse::Finished, request.getResponse().getStatus());
    EXPECT_EQ(body, request.getResponse().getBody());
}

TEST(HTTPRequestInternalOSXTest, AbortDuringATryEndsTheFetch) {
    HttpsTestServer server;
    CaBundle trust(server.caBundlePath());
    server.setResponse("/stall", Response::stalling());

    HTTPRequest request(server.url("/stall"));
    request.setNumberOfDownloadTries(3);
    std::thread sender([&] { request.send(); });
    // An abort before the try has begun would change nothing and send() would go on, so the
    // request must have reached the server first.
    ASSERT_TRUE(server.waitForRequests("/stall", 1, kWait));
    request.abort();
    // The response is read only after the join, when the fetch has ended and its outcome is
    // settled.
    sender.join();
    // A time-out would have been Failed, and tried again.
    EXPECT_EQ(HTTPResponse::Aborted, request.getResponse().getStatus());
    EXPECT_EQ(-100, request.getResponse().getResponseCode());
    // Three tries were allowed, so a single connection shows that the abort also ended the
    // retrying.
    EXPECT_EQ(1u, server.connectionCount());
}

TEST(HTTPRequestInternalOSXTest, AbortFromTheProgressCallbackEndsTheFetch) {
    // The rest of the body would come once the client has seen the first
    // piece. The hook's state is declared before the server that runs it.
    std::mutex mutex;
    std::condition_variable progressed;
    bool first = false;
    HttpsTestServer server;
    CaBundle trust(server.caBundlePath());
    Response response = Response::chunked(std::string(3000, 'p'), {1000}, std::chrono::milliseconds(0));
    // The first piece, index 0, goes out at once; a later one waits until the progress callback
    // has set the flag, or for kWait at most, so the server's side cannot hang.
    response.beforeChunk = [&](size_t index) {
        std::unique_lock<std::mutex> lock(mutex);
        progressed.wait_for(lock, kWait, [&] { return index == 0 || first; });
    };
    server.setResponse("/p", response);

    HTTPRequest request(server.url("/p"));
    request.setNumberOfDownloadTries(2);
    int calls = 0;
    request.setOnProgress([&](unsigned long long, unsigned long long) {
        ++calls;
        // Aborts before releasing the server: the rest of the body is sent only after the fetch
        // was ended, so exactly one call and 1000 bytes can be expected below. The mutex is taken
        // afterwards and not held across abort().
        request.abort();
        std::lock_guard<std::mutex> lock(mutex);
        first = true;
        progressed.notify_all();
    });
    request.send();
    EXPECT_EQ(HTTPResponse::Aborted, request.getResponse().getStatus());
    EXPECT_EQ(-100, request.getResponse().getResponseCode());
    EXPECT_EQ(1, calls);
    EXPECT_EQ(std::string(1000, 'p'), request.getResponse().getBody());
    EXPECT_EQ(1u, server.requestCount("/p"));
}

TEST(HTTPRequestInternalOSXTest, AbortRacingTheEndNeitherHangsNorMixesOutcomes) {
    HttpsTestServer server(false);
    CaBundle trust("");
    server.setResponse("/quick", 204, "");
    // Repeated because the abort may land at a different moment each time: before the try, during
    // it or after its end.
    for (int i = 0; i < 30; ++i) {
        HTTPRequest request(server.url("/quick"));
        // Shared by both threads, hence atomic. The aborter keeps calling abort() until send() has
        // returned, which also covers calls made too early or too late to have an effect.
        std::atomic<bool> done{false};
        std::thread aborter([&] {
            while (!done) request.abort();
        });
        request.send();
        done = true;
        aborter.join();
        HTTPResponse::Status status = request.getResponse().getStatus();
        int code = request.getResponse().getResponseCode();
        // A finished try carries its code; an aborted one none.
        EXPECT_TRUE((status == HTTPResponse::Finished && code == 204) ||
                    (status == HTTPResponse::Aborted && code == -100))
            << i << ": status " << status << ", code " << code;
    }
}

TEST(HTTPRequestInternalOSXTest, AbortOutsideATryChangesNothing) {
    HttpsTestServer server;
    CaBundle trust(server.caBundlePath());
    server.setResponse("/a", 200, "body");

    HTTPRequest request(server.url("/a"));
    // Unlike HTTPAbortHandle, which refuses requests after its abort, a request aborted before
    // send() remembers nothing, and the fetch below runs normally.
    request.abort();
    EXPECT_EQ(HTTPResponse::Idle, request.getResponse().getStatus());
    request.send();
    request.abort();
    EXPECT_EQ(HTTPResponse::Finished, request.getResponse().getStatus());
    EXPECT_EQ(200, request.getResponse().getResponseCode());
    EXPECT_EQ("body", request.getResponse().getBody());
}

TEST(HTTPRequestInternalOSXTest, PlatformCancelEndsAbortedWithoutRetry) {
    HttpsTestServer server;
    CaBundle trust(server.caBundlePath());
    server.setResponse("/stall", Response::stalling());

    HTTPRequest request(server.url("/stall"));
    request.setNumberOfDownloadTries(3);
    std::thread sender([&] { request.send(); });
    ASSERT_TRUE(server.waitForRequests("/stall", 1, kWait));
    // The event a connection cancelled by the platform delivers.
    request.castRequestAs<HTTPRequestInternalOSX>().getGlue().didFailWithError(host::UrlFailure{-999, host::UrlLimit::None, ""});
    sender.join();
    EXPECT_EQ(HTTPResponse::Aborted, request.getResponse().getStatus());
    EXPECT_EQ(1u, server.connectionCount());
}

TEST(HTTPRequestInternalOSXTest, QuickAnswersAreNeverLost) {
    // Answers that may end before send() waits: every send() still returns.
    HttpsTestServer server(false);
    CaBundle trust("");
    server.setResponse("/quick", 204, "");
    // A try that ends before send() starts to wait must be found in the recorded end, as its
    // signal is already gone; a lost one would hang here. Forty rounds give this order a chance to
    // occur.
    for (int i = 0; i < 40; ++i) {
        HTTPRequest request(server.url("/quick"));
        request.send();
        ASSERT_EQ(HTTPResponse::Finished, request.getResponse().getStatus()) << i;
        ASSERT_EQ(204, request.getResponse().getResponseCode()) << i;
    }
}

TEST(HTTPRequestInternalOSXTest, RedirectsAreFollowedAndTheLastResponseCounts) {
    HttpsTestServer secure;
    HttpsTestServer plain(false);
    CaBundle trust(secure.caBundlePath());
    for (HttpsTestServer* s : {&secure, &plain}) {
        s->setResponse("/final", 200, "final");
        s->setResponse("/missing", 404, "missing");
        s->setResponse("/to-final", Response::redirect("/final", 301));
        // A redirect to an error page finishes with the page's 404: only the last answer decides,
        // and an HTTP error is no failed fetch.
        s->setResponse("/to-missing", Response::redirect("/missing", 307));
        // Chains of n redirects: /chain-n -> /chain-(n-1) -> ... -> /final.
        for (int n = 1; n <= 11; ++n) {
            // For n = 1 the name leads to /final, for n = 3 to /chain-2, so /chain-n takes n
            // redirects in all.
            std::string next = n == 1 ? "/final" : "/chain-" + std::to_string(n - 1);
            s->setResponse("/chain-" + std::to_string(n), Response::redirect(next));
        }
    }
    secure.setResponse("/to-plain", Response::redirect(plain.url("/final")));
    plain.setResponse("/to-secure", Response::redirect(secure.url("/final")));

    struct Case {
        std::string url;
        HTTPResponse::Status status;
        int code;
        const char* body;
    };
    // Ten redirects are the limit: /chain-10 follows 10 and reaches /final, /chain-11 would need
    // an eleventh and fails. Moving up from plain HTTP to TLS is allowed.
    const Case cases[] = {
        {secure.url("/to-final"), HTTPResponse::Finished, 200, "final"},
        {secure.url("/to-missing"), HTTPResponse::Finished, 404, "missing"},
        {secure.url("/chain-10"), HTTPResponse::Finished, 200, "final"},
        {secure.url("/chain-11"), HTTPResponse::Failed, -100, ""},
        {plain.url("/chain-11"), HTTPResponse::Failed, -100, ""},
        {plain.url("/to-secure"), HTTPResponse::Finished, 200, "final"},
        // A fetch begun on TLS never continues without it.
        {secure.url("/to-plain"), HTTPResponse::Failed, -100, ""},
    };
    for (const Case& c : cases) {
        HTTPRequest request(c.url);
        request.send();
        EXPECT_EQ(c.status, request.getResponse().getStatus()) << c.url;
        EXPECT_EQ(c.code, request.getResponse().getResponseCode()) << c.url;
        EXPECT_EQ(c.body, request.getResponse().getBody()) << c.url;
    }
    // None of the rows may reach it: /to-secure ends on the other server, and the plain /chain-11
    // gives up before its last step.
    EXPECT_EQ(0u, plain.requestCount("/final")) << "reached over plain http after TLS";
}

TEST(HTTPRequestInternalOSXTest, UntrustedOrMisnamedCertificatesFail) {
    HttpsTestServer server;
    server.setResponse("/a", 200, "a");
    HttpsTestServer::Options otherName;
    // The certificate names only this host, so the connection to the server's own address must
    // fail even with its authority trusted.
    otherName.subjectAltNames = {"DNS:elsewhere.example"};
    HttpsTestServer misnamed(otherName);
    misnamed.setResponse("/a", 200, "a");
    {
        // Each block ends its CaBundle before the next one sets the variable; if two overlapped,
        // the first to end would clear the path for both.
        CaBundle systemOnly("");
        EXPECT_EQ(HTTPResponse::Failed, fetch(server.url("/a"))) << "CA not trusted";
    }
    {
        CaBundle trust(misnamed.caBundlePath());
        EXPECT_EQ(HTTPResponse::Failed, fetch(misnamed.url("/a"))) << "certificate for another name";
    }
    {
        CaBundle trust(server.caBundlePath());
        EXPECT_EQ(HTTPResponse::Finished, fetch(server.url("/a"))) << "trusted, by IP";
        std::string byName = "https://localhost:" + std::to_string(server.port()) + "/a";
        EXPECT_EQ(HTTPResponse::Finished, fetch(byName)) << "trusted, by name";
    }
    // The two trusted fetches, by IP and by name. The untrusted one failed in the TLS handshake
    // and its request was never sent.
    EXPECT_EQ(2u, server.requestCount("/a"));
    EXPECT_EQ(0u, misnamed.requestCount("/a"));
}

TEST(HTTPRequestInternalOSXTest, OnlyHttpAndHttpsAreSpoken) {
    testing_support::TempDir dir;
    ASSERT_TRUE(testing_support::writeFile(dir.file("secret.txt"), "local secret"));
    HttpsTestServer server(false);
    CaBundle trust("");
    const std::string urls[] = {
        "file://" + dir.file("secret.txt"),
        "ftp://" + server.hostAndPort() + "/",
        "gopher://" + server.hostAndPort() + "/",
        "dict://" + server.hostAndPort() + "/",
    };
    for (const std::string& url : urls) {
        HTTPRequest request(url);
        request.send();
        EXPECT_EQ(HTTPResponse::Failed, request.getResponse().getStatus()) << url;
        EXPECT_EQ("", request.getResponse().getBody()) << url;
    }
    // The other three URLs name a running server, so a count of 0 shows they were refused without
    // trying to connect.
    EXPECT_EQ(0u, server.connectionCount());
}

TEST(HTTPRequestInternalOSXTest, UsesTheProxyOfTheEnvironment) {
    // The plain server stands in for the proxy: it sees the absolute URL.
    HttpsTestServer proxy(false);
    CaBundle trust("");
    // Names under .invalid never resolve, so the answer can only come through the proxy.
    const std::string target = "http://origin.orvanta.invalid/ov/launcher.json";
    proxy.setResponse(target, 200, "via proxy");
    setenv("http_proxy", ("http://" + proxy.hostAndPort()).c_str(), 1);
    // Set by CaBundle and removed here so that no exception list is in play. This has to come
    // after CaBundle's construction.
    unsetenv("no_proxy");

    HTTPRequest request(target);
    request.send();
    // Cleared before the checks, so that it is gone even when an ASSERT leaves the test early.
    unsetenv("http_proxy");
    EXPECT_EQ(HTTPResponse::Finished, request.getResponse().getStatus());
    EXPECT_EQ("via proxy", request.getResponse().getBody());
    ASSERT_EQ(1u, proxy.requestCount(target));
    EXPECT_EQ("GET " + target + " HTTP/1.1", proxy.requests()[0].requestLine);
}

// The header fields a caller sees are the last response's, after any
// redirect; request header fields go out with the try.
TEST(HTTPRequestInternalOSXTest, HeaderFieldsOfTheLastResponseAndOfTheRequest) {
    HttpsTestServer server;
    CaBundle trust(server.caBundlePath());
    Response last = Response::text(200, "body");
    last.headers.emplace_back("ETag", "\"e1\"");
    Response hop = Response::redirect("/last");
    hop.headers.emplace_back("ETag", "\"of the redirect\"");
    server.setResponse("/last", last);
    server.setResponse("/hop", hop);

    HTTPRequest request(server.url("/hop"));
    request.setRequestHeader("Range", "bytes=5-");
    std::string seenAtResponse;
    request.setOnResponse([&](int status, long long length) {
        // Code and header fields must be in place by the time this runs. The lower-case name finds
        // the field sent as ETag.
        seenAtResponse = std::to_string(status) + " " + std::to_string(length) + " " +
                         request.getResponse().getHeader("etag");
        return true;
    });
    request.send();
    EXPECT_EQ("200 4 \"e1\"", seenAtResponse);
    EXPECT_EQ("\"e1\"", request.getResponse().getHeader("ETag"));
    EXPECT_EQ("", request.getResponse().getHeader("Location"));
    // Two requests were made, for /hop and /last, and the Range field must be on both.
    for (const auto& received : server.requests()) EXPECT_EQ("bytes=5-", received.header("Range")) << received.path;
}

// A receiver that refuses, and a stream that cannot keep the bytes, end the
// try as failed at once: the rest of the body is never taken.
TEST(HTTPRequestInternalOSXTest, BytesThatCannotBeKeptEndTheTry) {
    HttpsTestServer server;
    CaBundle trust(server.caBundlePath());
    // 4 MiB, far more than the first chunk of 256 KiB, so that stopping early leaves a clear
    // remainder untaken.
    const std::string body(4 << 20, 'k');
    server.setResponse("/big", Response::chunked(body, {256 * 1024}, std::chrono::milliseconds(0)));
    struct Case {
        const char* what;
        std::function<void(HTTPRequest&, size_t&)> prepare;
    };
    // On Linux a write to /dev/full fails as on a disk without space. The stream outlives the
    // requests that write to it.
    std::ofstream full("/dev/full", std::ios::binary);
    const Case cases[] = {
        {"the response refused",
         [](HTTPRequest& r, size_t&) { r.setOnResponse([](int, long long) { return false; }); }},
        {"the data refused",
         [](HTTPRequest& r, size_t& taken) {
             r.setOnData([&taken](const char*, size_t length) {
                 taken += length;
                 return false;
             });
         }},
        {"a stream on a full disk", [&full](HTTPRequest& r, size_t&) { r.setOutputStream(full); }},
    };
    for (const Case& c : cases) {
        HTTPRequest request(server.url("/big"));
        request.setNumberOfDownloadTries(2);
        size_t taken = 0;
        c.prepare(request, taken);
        request.send();
        EXPECT_EQ(HTTPResponse::Failed, request.getResponse().getStatus()) << c.what;
        // Only the row with a data callback counts bytes; in the other two taken stays 0 and the
        // status is the real check.
        EXPECT_LT(taken, body.size()) << c.what;
    }
}
