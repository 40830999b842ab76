/*
 * Exercises HTTPRequest against a local HTTPS server: its defaults, tries, body destinations,
 * progress reports, size cap and aborting. A networked test declares the server first and a
 * TrustServer built from it next, so the CA variable is set before the first send and unset before
 * the server goes. It then registers answers by path, sends, and reads the outcome once send() has
 * returned. The abort test sends from a second thread instead. Two tests pace the server through
 * beforeChunk hooks, which share a mutex and a condition variable with the client's progress
 * callback.
 */
#include "http/HTTPRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/HttpsTestServer.h"

using testing_support::HttpsTestServer;
using testing_support::Response;

namespace {

// Trusts the server's throw-away CA for the test's lifetime and keeps
// loopback traffic away from any proxy of the environment.
class TrustServer {
public:
    explicit TrustServer(const HttpsTestServer& server) {
        setenv("ORVANTA_CA_BUNDLE", server.caBundlePath().c_str(), 1);
        setenv("no_proxy", "127.0.0.1,localhost", 1);
    }
    // Removes the variable instead of restoring an earlier value, so only one TrustServer may be
    // alive at a time.
    ~TrustServer() { unsetenv("ORVANTA_CA_BUNDLE"); }
    // A copy's destructor would unset the variable while the original still needs it.
    TrustServer(const TrustServer&) = delete;
    TrustServer& operator=(const TrustServer&) = delete;
};

using Progress = std::vector<std::pair<unsigned long long, unsigned long long>>;

}  // namespace

TEST(HTTPRequestTest, VerbNames) {
    struct Case {
        int value;
        const char* expected;
    };
    // 4 is the first value past DELETE; 7 and -1 lie further out on either side. All three must
    // give "None".
    const Case cases[] = {{0, "GET"}, {1, "POST"}, {2, "PUT"}, {3, "DELETE"}, {4, "None"}, {7, "None"}, {-1, "None"}};
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, HTTPRequest::verbName(static_cast<HTTPRequest::Verb>(c.value))) << c.value;
}

TEST(HTTPRequestTest, CookieStrings) {
    struct Case {
        std::map<std::string, std::string> cookies;
        const char* expected;
    };
    // The map sorts by name, so b, a, c come out as a, b, c. A semicolon follows each pair, the
    // last included, a space stands only between pairs, and an empty value keeps its equals sign.
    const Case cases[] = {
        {{}, ""},
        {{{"session", "abc"}}, "session=abc;"},
        {{{"b", "2"}, {"a", "1"}, {"c", ""}}, "a=1; b=2; c=;"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, HTTPRequest::cookieString(c.cookies)) << c.expected;
}

TEST(HTTPRequestTest, FreshRequestHoldsItsDefaults) {
    // No server is needed here, because the request is never sent.
    HTTPRequest request("https://127.0.0.1:1/launcher.json");
    EXPECT_EQ("https://127.0.0.1:1/launcher.json", request.getURL());
    EXPECT_EQ("", request.getRequestBody());
    EXPECT_EQ("text/plain", request.getRequestContentType());
    EXPECT_EQ(HTTPRequest::Get, request.getRequestMethod());
    EXPECT_EQ("GET", request.getVerbAsString());
    EXPECT_EQ("", request.getCookieDataAsString());
    EXPECT_EQ(1, request.getNumberOfTries());
    // Never sent: nothing happened.
    EXPECT_EQ(HTTPResponse::Idle, request.getResponse().getStatus());
    // The constructor's value. Being negative, it cannot be mistaken for a real HTTP status code.
    EXPECT_EQ(-100, request.getResponse().getResponseCode());
    EXPECT_EQ("", request.getResponse().getBody());
}

// With 0 or -2 tries the loop in IOSHttpRequestGlue::send() does not run once, so nothing replaces
// the Sending status or the initial code.
TEST(HTTPRequestTest, WithoutTriesSendReturnsAtOnceStillSending) {
    HttpsTestServer server;
    TrustServer trust(server);
    server.setResponse("/a", 200, "never");
    for (int tries : {0, -2}) {
        HTTPRequest request(server.url("/a"));
        request.setNumberOfDownloadTries(tries);
        request.send();
        EXPECT_EQ(HTTPResponse::Sending, request.getResponse().getStatus()) << tries;
        EXPECT_EQ(-100, request.getResponse().getResponseCode()) << tries;
    }
    // Counts connections, not requests, so even a connection that carried no request would show.
    EXPECT_EQ(0u, server.connectionCount());
}

TEST(HTTPRequestTest, BodyInMemoryOrInTheCallersStream) {
    HttpsTestServer server;
    TrustServer trust(server);
    server.setResponse("/doc", 200, "{\"osx\": {}}\n");

    HTTPRequest inMemory(server.url("/doc"));
    inMemory.send();
    EXPECT_EQ(HTTPResponse::Finished, inMemory.getResponse().getStatus());
    EXPECT_EQ(200, inMemory.getResponse().getResponseCode());
    EXPECT_EQ("{\"osx\": {}}\n", inMemory.getResponse().getBody());

    HTTPRequest redirected(server.url("/doc"));
    std::ostringstream file;
    // Must come before send(), since received bytes go to the stream that is set when they arrive.
    redirected.setOutputStream(file);
    redirected.send();
    EXPECT_EQ(HTTPResponse::Finished, redirected.getResponse().getStatus());
    EXPECT_EQ("{\"osx\": {}}\n", file.str());
    // getBody() reads only the in-memory stream, which the redirection bypassed.
    EXPECT_EQ("", redirected.getResponse().getBody());
}

TEST(HTTPRequestTest, ProgressFollowsTheChunksOfAnAnnouncedLength) {
    // The server sends piece i only once the client has reported piece
    // i - 1, so each piece arrives on its own whatever the timing. What the
    // server's hook uses is declared first, so it outlives the server's
    // threads.
    std::mutex mutex;
    std::condition_variable reported;
    Progress progress;
    HttpsTestServer server;
    TrustServer trust(server);
    const std::string body(2500, 'x');

    // The pieces add up to the whole body: 1000 + 1000 + 500 = 2500.
    Response response = Response::chunked(body, {1000, 1000, 500}, std::chrono::milliseconds(0));
    response.beforeChunk = [&](size_t index) {
        std::unique_lock<std::mutex> lock(mutex);
        // Piece 0 passes at once because the size is already at least 0; piece 1 needs one report,
        // piece 2 needs two. The ten seconds keep a missing report from hanging the test.
        reported.wait_for(lock, std::chrono::seconds(10), [&] { return progress.size() >= index; });
    };
    server.setResponse("/chunks", response);

    HTTPRequest request(server.url("/chunks"));
    request.setOnProgress([&](unsigned long long received, unsigned long long expected) {
        std::lock_guard<std::mutex> lock(mutex);
        progress.emplace_back(received, expected);
        reported.notify_all();
    });
    request.send();

    EXPECT_EQ(HTTPResponse::Finished, request.getResponse().getStatus());
    EXPECT_EQ(200, request.getResponse().getResponseCode());
    EXPECT_EQ(body, request.getResponse().getBody());
    // The first number is the running total, the second the announced length. No lock is needed:
    // before send() returns, it destroys the connection, which waits for the connection's thread.
    EXPECT_EQ((Progress{{1000, 2500}, {2000, 2500}, {2500, 2500}}), progress);
}

TEST(HTTPRequestTest, NoProgressWithoutAPositiveAnnouncedLength) {
    HttpsTestServer server;
    TrustServer trust(server);
    Response empty = Response::text(200, "");
    Response unannounced = Response::text(200, "bytes whose end is the close");
    // The client then sees -1 as the expected length, while the empty answer announces 0. Neither
    // is above zero, so neither leads to a progress call.
    unannounced.announcedLength = Response::kNoLength;
    server.setResponse("/empty", empty);
    server.setResponse("/unannounced", unannounced);

    struct Case {
        const char* path;
        const char* body;
    };
    const Case cases[] = {{"/empty", ""}, {"/unannounced", "bytes whose end is the close"}};
    for (const Case& c : cases) {
        HTTPRequest request(server.url(c.path));
        int calls = 0;
        request.setOnProgress([&](unsigned long long, unsigned long long) { ++calls; });
        request.send();
        EXPECT_EQ(HTTPResponse::Finished, request.getResponse().getStatus()) << c.path;
        EXPECT_EQ(c.body, request.getResponse().getBody()) << c.path;
        EXPECT_EQ(0, calls) << c.path;
    }
}

TEST(HTTPRequestTest, RetryKeepsOnlyTheCompleteAnswerInMemory) {
    HttpsTestServer server;
    TrustServer trust(server);
    const std::string document = "{\"osx\": {\"apphash\": \"0123\"}}";
    // The first answer breaks off after 10 bytes, the second is whole. Were the body not emptied
    // between the tries, it would hold those 10 bytes followed by the full document.
    server.setResponseSequence("/doc", {Response::closingAfter(document, 10), Response::text(200, document)});

    HTTPRequest request(server.url("/doc"));
    request.setNumberOfDownloadTries(3);
    request.send();
    EXPECT_EQ(HTTPResponse::Finished, request.getResponse().getStatus());
    EXPECT_EQ(document, request.getResponse().getBody());
    // Three tries were allowed, but the loop stops at the first one that does not fail.
    EXPECT_EQ(2u, server.requestCount("/doc"));
}

TEST(HTTPRequestTest, BrokenBodyFailsAndLeavesItsBytesInTheCallersStream) {
    HttpsTestServer server;
    TrustServer trust(server);
    server.setResponse("/broken", Response::closingAfter(std::string(5000, 'b'), 1200));

    HTTPRequest request(server.url("/broken"));
    std::ostringstream file;
    request.setOutputStream(file);
    request.send();
    EXPECT_EQ(HTTPResponse::Failed, request.getResponse().getStatus());
    // A status code did arrive with the headers, but it is recorded only when a try finishes, so a
    // broken body leaves the initial value.
    EXPECT_EQ(-100, request.getResponse().getResponseCode());
    // Bytes are written as they arrive and are not taken back, so a caller with its own stream
    // must expect a partial body after a failure.
    EXPECT_EQ(std::string(1200, 'b'), file.str());
}

TEST(HTTPRequestTest, InMemoryBodyIsCappedACallersStreamIsNot) {
    HttpsTestServer server;
    TrustServer trust(server);
    const size_t cap = HTTPResponse::kMaxBodyBytes;
    // Without an announced length the excess shows only while the bytes come in.
    Response unannounced = Response::text(200, std::string(3 * cap, 'u'));
    unannounced.announcedLength = Response::kNoLength;
    server.setResponse("/at-cap", 200, std::string(cap, 'c'));
    server.setResponse("/over-cap", 200, std::string(cap + 1, 'o'));
    server.setResponse("/unannounced", unannounced);
    struct Case {
        const char* path;
        int tries;
        HTTPResponse::Status status;
        // Zero for the failed cases, because an oversized try empties the in-memory body instead
        // of keeping its first part.
        size_t bodySize;
    };
    // The first two cases sit on either side of the limit: exactly 1,048,576 bytes pass, one more
    // fails.
    const Case cases[] = {
        {"/at-cap", 1, HTTPResponse::Finished, cap},
        {"/over-cap", 1, HTTPResponse::Failed, 0},
        // Each try fails alike; the count of tries still holds.
        {"/unannounced", 2, HTTPResponse::Failed, 0},
    };
    for (const Case& c : cases) {
        HTTPRequest request(server.url(c.path));
        request.setNumberOfDownloadTries(c.tries);
        request.send();
        EXPECT_EQ(c.status, request.getResponse().getStatus()) << c.path;
        EXPECT_EQ(c.bodySize, request.getResponse().getBody().size()) << c.path;
        EXPECT_EQ(static_cast<size_t>(c.tries), server.requestCount(c.path)) << c.path;
    }

    // The path that has just failed twice now succeeds in a single try, as the cap is checked only
    // while bytes go to the in-memory body. All 3,145,728 bytes arrive.
    HTTPRequest streamed(server.url("/unannounced"));
    std::ostringstream file;
    streamed.setOutputStream(file);
    streamed.send();
    EXPECT_EQ(HTTPResponse::Finished, streamed.getResponse().getStatus());
    EXPECT_EQ(3 * cap, file.str().size());
}

TEST(HTTPRequestTest, AbortWaitsForAProgressCallInFlight) {
    // The server sends the rest only after the abort, so the progress call
    // of the first piece is the only one there can be.
    std::mutex mutex;
    std::condition_variable changed;
    bool inCallback = false;
    bool abortReturned = false;
    bool abortReturnedDuringCallback = false;
    int calls = 0;
    HttpsTestServer server;
    TrustServer trust(server);
    Response response = Response::chunked(std::string(3000, 'p'), {1000}, std::chrono::milliseconds(0));
    response.beforeChunk = [&](size_t index) {
        std::unique_lock<std::mutex> lock(mutex);
        // Piece 0 goes out at once; the rest is held until the main thread says that abort() has
        // returned.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return index == 0 || abortReturned; });
    };
    server.setResponse("/p", response);

    HTTPRequest request(server.url("/p"));
    request.setOnProgress([&](unsigned long long, unsigned long long) {
        // A unique_lock, because the wait below has to release the mutex; otherwise the main
        // thread could neither see inCallback nor set abortReturned.
        std::unique_lock<std::mutex> lock(mutex);
        ++calls;
        inCallback = true;
        changed.notify_all();
        // An abort that does not wait would return meanwhile.
        changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return abortReturned; });
        // Stays false when abort() waits as it should: the 300 ms then run out before the main
        // thread can set the flag.
        abortReturnedDuringCallback = abortReturned;
    });
    // send() blocks until the try is over, so it needs a thread of its own for abort() to be
    // called meanwhile.
    std::thread sender([&] { request.send(); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return inCallback; }));
    }
    // Called without the mutex. The callback needs it to return and abort() waits for the
    // callback, so holding it here would deadlock.
    request.abort();
    {
        std::lock_guard<std::mutex> lock(mutex);
        abortReturned = true;
        // Also releases the server's hook, which holds back the second piece.
        changed.notify_all();
    }
    sender.join();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(abortReturnedDuringCallback);
    EXPECT_EQ(1, calls);
    // Whatever the cancelled connection reports later does not replace this status, because
    // abort() has already ended the try.
    EXPECT_EQ(HTTPResponse::Aborted, request.getResponse().getStatus());
    // The bytes are stored before progress is reported, and an abort does not discard them, so the
    // first piece remains.
    EXPECT_EQ(std::string(1000, 'p'), request.getResponse().getBody());
}
