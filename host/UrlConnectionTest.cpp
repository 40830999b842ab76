/*
 * Runs host::UrlConnection against loopback servers and checks what comes out: the events a
 * recording delegate collects, and the requests that reached the server. A test gives the server a
 * response, builds a request with requestFor, starts the connection and waits for its end, or cuts
 * it short with cancel or the destructor. Events arrive on the connection's own thread, so the
 * delegate is declared before the connection and outlives it. Which server certificates are
 * accepted depends on environment variables, so these are set before the connection that is to see
 * them starts.
 */
#include "host/UrlConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/BlackHoleListener.h"
#include "testing/RecordingUrlDelegate.h"
#include "testing/HttpsTestServer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDir.h"

using testing_support::HttpsTestServer;
using testing_support::Response;

namespace {

using testing_support::RecordingDelegate;
// A ceiling, not a delay: the waits on a condition variable return as soon as their condition
// holds, and use it up only when a test is failing.
constexpr auto kWait = testing_support::kUrlEventWait;

// timeoutMs is the silence time-out. The limits on connection set-up, the whole try and the speed
// keep the defaults of UrlRequest, so a test that needs them sets them on the result.
host::UrlRequest requestFor(const std::string& url, unsigned int timeoutMs = 10000) {
    host::UrlRequest request;
    request.url = url;
    request.timeoutMs = timeoutMs;
    return request;
}

// GoogleTest builds a new fixture for each test, so the server's responses and its record of
// requests start empty every time.
class UrlConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Replaces any inherited value, so that connections accept the test server's certificate.
        // It is done here, before a connection thread exists that could read the environment.
        setenv("ORVANTA_CA_BUNDLE", server.caBundlePath().c_str(), 1);
        // Keeps a proxy named in the developer's environment from taking the loopback traffic.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
    }
    void TearDown() override { unsetenv("ORVANTA_CA_BUNDLE"); }

    HttpsTestServer server;
};

}  // namespace

// The inner block destroys the connection before the events are read, so its thread has ended and
// the list can no longer grow.
TEST_F(UrlConnectionTest, ReportsResponseDataAndEndOnItsOwnThread) {
    // The body goes out as 1000 and then 500 bytes, 50 ms apart, yet its full length is announced:
    // the response event must already say 1500.
    server.setResponse("/a", Response::chunked(std::string(1500, 'a'), {1000, 500}, std::chrono::milliseconds(50)));
    RecordingDelegate delegate;
    {
        host::UrlConnection connection(requestFor(server.url("/a")), delegate);
        connection.start();
        ASSERT_TRUE(delegate.waitForEnd());
    }
    std::vector<RecordingDelegate::Event> events = delegate.events();
    // A lower bound, since the body may arrive in more than one data event: one response, at least
    // one piece of data and the end make three.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ("response 200 1500", events.front().what);
    EXPECT_EQ("finished", events.back().what);
    EXPECT_EQ(std::string(1500, 'a'), delegate.body());
    for (const auto& e : events) EXPECT_NE(std::this_thread::get_id(), e.thread) << e.what;
}

TEST_F(UrlConnectionTest, UnannouncedLengthIsMinusOne) {
    Response response = Response::text(200, "closed at the end");
    // Without a length only the closing of the connection marks the end of the body. That must
    // count as a normal finish, not as a transfer cut short.
    response.announcedLength = Response::kNoLength;
    server.setResponse("/n", response);
    RecordingDelegate delegate;
    host::UrlConnection connection(requestFor(server.url("/n")), delegate);
    connection.start();
    ASSERT_TRUE(delegate.waitForEnd());
    EXPECT_EQ("response 200 -1", delegate.events().front().what);
    EXPECT_EQ("finished", delegate.last());
}

TEST_F(UrlConnectionTest, SendsHeadersInOrderEmptyOnesIncluded) {
    server.setResponse("/h", 200, "");
    host::UrlRequest request = requestFor(server.url("/h"));
    // The empty Cookie is the delicate one: libcurl drops a header written as a name, a colon and
    // nothing more, and needs a special form to send it empty.
    request.headers = {{"X-First", "1"}, {"Cookie", ""}, {"X-Last", "z"}};
    RecordingDelegate delegate;
    host::UrlConnection connection(request, delegate);
    connection.start();
    ASSERT_TRUE(delegate.waitForEnd());
    auto received = server.requests();
    ASSERT_EQ(1u, received.size());
    std::vector<std::string> names;
    // Keeps only the headers set by the test, because a request also carries others, such as Host.
    // The order of arrival is preserved for the comparison.
    for (const auto& h : received[0].headers)
        if (h.first.rfind("X-", 0) == 0 || h.first == "Cookie") names.push_back(h.first + "=" + h.second);
    EXPECT_EQ((std::vector<std::string>{"X-First=1", "Cookie=", "X-Last=z"}), names);
}

// A value read from a kept file or an earlier answer may hold a line
// break: the header is left out, never split into lines of its own.
TEST_F(UrlConnectionTest, HeadersWithALineBreakAreLeftOut) {
    server.setResponse("/h", 200, "");
    host::UrlRequest request = requestFor(server.url("/h"));
    // Covers CR with LF, each of them alone, and a break in the name instead of the value. Good
    // headers stand first and last, to show that a dropped one neither ends the list nor fails the
    // fetch.
    request.headers = {{"X-First", "1"},
                       {"If-None-Match", "\"r7\"\r\nX-Injected: 1"},
                       {"X-Bare-CR", "a\rX-Injected: 2"},
                       {"X-Bare-LF", "a\nX-Injected: 3"},
                       {"X-Injected: 4\r\nX-Name", "z"},
                       {"X-Last", "z"}};
    RecordingDelegate delegate;
    host::UrlConnection connection(request, delegate);
    connection.start();
    ASSERT_TRUE(delegate.waitForEnd());
    auto received = server.requests();
    ASSERT_EQ(1u, received.size());
    std::vector<std::string> names;
    for (const auto& h : received[0].headers)
        if (h.first.rfind("X-", 0) == 0 || h.first == "If-None-Match") names.push_back(h.first + "=" + h.second);
    // An injected line would begin with X- and so pass the filter above, which makes this
    // comparison catch it as well as a header wrongly kept.
    EXPECT_EQ((std::vector<std::string>{"X-First=1", "X-Last=z"}), names);
}

TEST_F(UrlConnectionTest, FailuresCarryThePlatformsCodes) {
    server.setResponse("/stall", Response::stalling());
    // Each path redirects to the one numbered below it, so /r11 needs 11 redirects to get to /r0.
    // The case holds only while the connection gives up before the eleventh.
    for (int n = 1; n <= 11; ++n)
        server.setResponse("/r" + std::to_string(n), Response::redirect("/r" + std::to_string(n - 1)));
    int closedPort;
    {
        // Borrows a port that was free a moment ago and lets it go at the end of the block, so
        // that nothing listens there and the connect is refused.
        HttpsTestServer gone(false);
        closedPort = gone.port();
    }
    struct Case {
        std::string url;
        unsigned int timeoutMs;
        std::string expected;
    };
    // In order: silence for longer than 150 ms, a refused connect, a scheme that is not fetched
    // even though the file may exist, and too many redirects.
    const Case cases[] = {
        {server.url("/stall"), 150, "failed -1001"},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", 5000, "failed -1004"},
        {"file:///etc/hostname", 5000, "failed -1002"},
        {server.url("/r11"), 5000, "failed -1007"},
    };
    for (const Case& c : cases) {
        RecordingDelegate delegate;
        host::UrlConnection connection(requestFor(c.url, c.timeoutMs), delegate);
        connection.start();
        ASSERT_TRUE(delegate.waitForEnd()) << c.url;
        EXPECT_EQ(c.expected, delegate.last()) << c.url;
        EXPECT_NE("", delegate.failure().reason) << c.url;
    }
    // Comes last because the cases above need the bundle. The certificate is now rejected in the
    // handshake, before any request is sent, so the stalling response plays no part.
    unsetenv("ORVANTA_CA_BUNDLE");
    RecordingDelegate untrusted;
    host::UrlConnection connection(requestFor(server.url("/stall")), untrusted);
    connection.start();
    ASSERT_TRUE(untrusted.waitForEnd());
    EXPECT_EQ("failed -1202", untrusted.last());
}

TEST_F(UrlConnectionTest, NoEventAfterCancelFromAnotherThread) {
    server.setResponse("/stall", Response::stalling());
    RecordingDelegate delegate;
    auto connection = std::make_unique<host::UrlConnection>(requestFor(server.url("/stall")), delegate);
    connection->start();
    // Makes sure the transfer is really under way. A cancel before the request went out would not
    // test the interruption of a running one.
    ASSERT_TRUE(server.waitForRequests("/stall", 1, kWait));
    connection->cancel();
    size_t seen = delegate.events().size();
    // The destructor waits for the connection's thread: nothing is left to come.
    connection.reset();
    EXPECT_EQ(seen, delegate.events().size());
    // The cancel itself must not be reported either: neither a failure nor an end event follows
    // it. The check before this one covers events that come late.
    EXPECT_EQ(0u, seen);
}

TEST_F(UrlConnectionTest, CancelFromAnEventHandlerStopsTheEvents) {
    // The rest of the body follows at once: without the cancel its events
    // would come right behind the first.
    server.setResponse("/c", Response::chunked(std::string(3000, 'c'), {1000}, std::chrono::milliseconds(0)));
    RecordingDelegate delegate;
    auto connection = std::make_unique<host::UrlConnection>(requestFor(server.url("/c")), delegate);
    std::mutex mutex;
    std::condition_variable cancelled;
    bool done = false;
    host::UrlConnection* target = connection.get();
    // Set before start, so the connection's thread finds it in place. It runs on that thread,
    // where cancel cannot wait for the running event to end, since that event is its own caller.
    delegate.onData = [&] {
        target->cancel();  // must not block or deadlock on its own thread
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        cancelled.notify_all();
    };
    connection->start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        // waitForEnd would be no use here, as a cancelled connection reports no end. The flag
        // covers a handler that ran before this wait began.
        ASSERT_TRUE(cancelled.wait_for(lock, kWait, [&] { return done; }));
    }
    // Destroyed from the test's thread, not in the handler: the destructor waits for the
    // connection's thread, which could not wait for itself.
    connection.reset();
    std::vector<RecordingDelegate::Event> events = delegate.events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("response 200 3000", events[0].what);
    EXPECT_EQ("data 1000", events[1].what);
}

// Both ways of going away must be silent: with no thread ever started, and with a request the
// server is still holding.
TEST_F(UrlConnectionTest, DestroyedWithoutStartOrDuringATransfer) {
    server.setResponse("/stall", Response::stalling());
    RecordingDelegate unused;
    { host::UrlConnection never(requestFor(server.url("/stall")), unused); }
    EXPECT_TRUE(unused.events().empty());
    RecordingDelegate delegate;
    {
        host::UrlConnection running(requestFor(server.url("/stall")), delegate);
        running.start();
        ASSERT_TRUE(server.waitForRequests("/stall", 1, kWait));
    }
    EXPECT_TRUE(delegate.events().empty());
}

namespace {

// The event that ends a fetch of url with the trust the environment gives.
std::string outcomeOf(const std::string& url) {
    RecordingDelegate delegate;
    host::UrlConnection connection(requestFor(url), delegate);
    connection.start();
    // ASSERT macros cannot be used in a function that returns a value, so a hang becomes a text
    // that matches no expected outcome.
    if (!delegate.waitForEnd()) return "no end";
    return delegate.last();
}

}  // namespace

// The system's store stands in as SSL_CERT_DIR / SSL_CERT_FILE, OpenSSL's
// own variables for it: a hashed folder or a bundle holding one test CA.
TEST_F(UrlConnectionTest, TrustsTheSystemStoreAndTheExtraFileBesideIt) {
    // A second server whose certificate comes from a different CA, so that each case can show
    // which of the two CAs was trusted.
    HttpsTestServer other;
    server.setResponse("/t", 200, "");
    other.setResponse("/t", 200, "");
    testing_support::TempDir empty;
    struct Case {
        const char* what;
        std::string certDir;
        std::string certFile;
        std::string extra;
        const char* server;
        const char* other;
    };
    // The last two columns are the outcomes for server and other. With only the extra file, which
    // holds other's CA, server ends with -1202 and other finishes.
    const Case cases[] = {
        {"hashed folder", server.hashedCaFolder(), "/nonexistent.pem", "", "finished", "failed -1202"},
        {"hashed folder and extra file", server.hashedCaFolder(), "/nonexistent.pem",
         other.caBundlePath(), "finished", "finished"},
        {"bundle file without a hashed folder", empty.path(), server.caBundlePath(), "", "finished",
         "failed -1202"},
        {"bundle file and extra file", empty.path(), server.caBundlePath(), other.caBundlePath(),
         "finished", "finished"},
        {"extra file only", empty.path(), "/nonexistent.pem", other.caBundlePath(), "failed -1202",
         "finished"},
    };
    for (const Case& c : cases) {
        testing_support::ScopedEnvironment dir("SSL_CERT_DIR", c.certDir.c_str());
        testing_support::ScopedEnvironment file("SSL_CERT_FILE", c.certFile.c_str());
        // SetUp pointed this variable at server's own CA. Left in place, it would let server pass
        // whatever the system store held, so a case without an extra file passes null.
        testing_support::ScopedEnvironment extra("ORVANTA_CA_BUNDLE", c.extra.empty() ? nullptr : c.extra.c_str());
        EXPECT_EQ(c.server, outcomeOf(server.url("/t"))) << c.what;
        EXPECT_EQ(c.other, outcomeOf(other.url("/t"))) << c.what;
    }
    // Nothing to trust at all: verification stays on and every peer fails.
    testing_support::ScopedEnvironment dir("SSL_CERT_DIR", empty.path().c_str());
    testing_support::ScopedEnvironment file("SSL_CERT_FILE", "/nonexistent.pem");
    testing_support::ScopedEnvironment extra("ORVANTA_CA_BUNDLE", nullptr);
    // Only the refusal matters here, so the test does not tie itself to one error code.
    EXPECT_NE("finished", outcomeOf(server.url("/t")));
    // Four of the five cases trust server. The fifth and the try without any trust fail in the
    // handshake, so their requests are never counted.
    EXPECT_EQ(4u, server.requestCount("/t"));
}

TEST_F(UrlConnectionTest, TrustStoreIsLoadedOncePerProcess) {
    HttpsTestServer other;
    server.setResponse("/t", 200, "");
    other.setResponse("/t", 200, "");
    testing_support::TempDir dir;
    const std::string bundle = dir.file("bundle.pem");
    // Works on a copy, because the test overwrites the bundle later and the server's own file must
    // stay as it is.
    ASSERT_TRUE(testing_support::writeFile(bundle, testing_support::readFile(server.caBundlePath())));
    testing_support::ScopedEnvironment noFolder("SSL_CERT_DIR", dir.path().c_str());
    testing_support::ScopedEnvironment file("SSL_CERT_FILE", bundle.c_str());
    testing_support::ScopedEnvironment extra("ORVANTA_CA_BUNDLE", nullptr);
    EXPECT_EQ("finished", outcomeOf(server.url("/t")));
    // The file is not read again: what it says now changes nothing.
    ASSERT_TRUE(testing_support::writeFile(bundle, testing_support::readFile(other.caBundlePath())));
    EXPECT_EQ("finished", outcomeOf(server.url("/t")));
    // The file now holds only other's CA, so reading it again would turn both results round:
    // server would fail and other would finish.
    EXPECT_EQ("failed -1202", outcomeOf(other.url("/t")));
}

TEST_F(UrlConnectionTest, CancelFromAnotherThreadWaitsForTheEventInFlight) {
    server.setResponse("/c", Response::chunked(std::string(3000, 'c'), {1000}, std::chrono::milliseconds(0)));
    RecordingDelegate delegate;
    auto connection = std::make_unique<host::UrlConnection>(requestFor(server.url("/c")), delegate);
    std::mutex mutex;
    std::condition_variable changed;
    bool inHandler = false;
    bool cancelReturned = false;
    bool cancelReturnedDuringHandler = false;
    int handlers = 0;
    delegate.onData = [&] {
        // wait_for releases this lock while it waits, which lets the test's thread see inHandler
        // and, if cancel returns too early, set cancelReturned.
        std::unique_lock<std::mutex> lock(mutex);
        ++handlers;
        inHandler = true;
        changed.notify_all();
        // Give a cancel that does not wait every chance to return meanwhile.
        changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return cancelReturned; });
        // When cancel waits as it must, the 300 ms run out and this stays false. A cancel that
        // returned early would set the flag, wake the handler and be recorded here.
        cancelReturnedDuringHandler = cancelReturned;
    };
    connection->start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kWait, [&] { return inHandler; }));
    }
    // Called without the mutex held: the handler has to take it again to finish, and cancel waits
    // for the handler, so holding it would deadlock.
    connection->cancel();
    {
        std::lock_guard<std::mutex> lock(mutex);
        cancelReturned = true;
        changed.notify_all();
    }
    int handlersAtCancel;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Counted right after cancel returned and compared again once the connection is gone. Both
        // must be 1, although 2000 bytes of the body were still to come.
        handlersAtCancel = handlers;
    }
    connection.reset();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(cancelReturnedDuringHandler);
    EXPECT_EQ(1, handlersAtCancel);
    EXPECT_EQ(1, handlers);
}

// Each limit ends a try that would otherwise go on until the silence
// time-out, and the failure says which limit it was, and its value.
TEST_F(UrlConnectionTest, LimitsEndATryAndSayWhich) {
    testing_support::BlackHoleListener blackHole;
    ASSERT_NE(0, blackHole.port());
    HttpsTestServer noHandshake;
    // The TCP connect succeeds here and only the TLS handshake hangs, which shows that the set-up
    // limit covers the handshake too.
    noHandshake.setConnectionMode(HttpsTestServer::ConnectionMode::StallOnAccept);
    // Both bodies keep arriving slowly, so the silence time-out has no reason to fire, and both
    // must last longer than the limit meant to end them.
    server.setResponse("/trickle", Response::trickling(std::string(200, 't'), std::chrono::milliseconds(100)));
    server.setResponse("/slow", Response::trickling(std::string(200, 's'), std::chrono::milliseconds(300)));
    struct Case {
        const char* what;
        std::string url;
        unsigned int connectMs;
        unsigned int tryMs;
        unsigned int floorBytes;
        host::UrlLimit limit;
        const char* words;
    };
    // A zero leaves the whole-try limit or the speed floor out of a case, so that the limit under
    // test is the one that fires.
    const Case cases[] = {
        {"unanswered connect", "https://" + blackHole.hostAndPort() + "/", 500, 0, 0,
         host::UrlLimit::ConnectionSetUp, "connection set-up took longer than 500 ms"},
        {"no TLS handshake", noHandshake.url("/"), 500, 0, 0, host::UrlLimit::ConnectionSetUp,
         "connection set-up took longer than 500 ms"},
        {"trickle past the whole try", server.url("/trickle"), 5000, 1000, 0, host::UrlLimit::WholeTry,
         "took longer than 1000 ms"},
        {"trickle below the floor", server.url("/slow"), 5000, 0, 100, host::UrlLimit::SpeedFloor,
         "below 100 bytes/s for 2 s"},
    };
    for (const Case& c : cases) {
        // The silence time-out, 30 s, lies far beyond every limit.
        host::UrlRequest request = requestFor(c.url, 30000);
        request.connectTimeoutMs = c.connectMs;
        request.tryTimeoutMs = c.tryMs;
        request.speedFloorBytesPerSecond = c.floorBytes;
        // The 2 s belong to the floor and appear in its expected words. They also leave room for
        // the slowness report after one second, before the try is ended.
        request.speedFloorSeconds = c.floorBytes > 0 ? 2 : 0;
        RecordingDelegate delegate;
        host::UrlConnection connection(request, delegate);
        connection.start();
        ASSERT_TRUE(delegate.waitForEnd()) << c.what;
        host::UrlFailure failure = delegate.failure();
        EXPECT_EQ(host::kUrlErrorTimedOut, failure.code) << c.what;
        // All the limits share the time-out code, so only this field and the words tell them
        // apart.
        EXPECT_EQ(c.limit, failure.limit) << c.what << ": " << failure.reason;
        EXPECT_NE(std::string::npos, failure.reason.find(c.words)) << c.what << ": " << failure.reason;
        // Only a try with a floor reports its slowness, from one second on.
        bool slow = false;
        for (const auto& e : delegate.events()) slow = slow || e.what == "slow 1";
        EXPECT_EQ(c.floorBytes > 0, slow) << c.what;
    }
}
