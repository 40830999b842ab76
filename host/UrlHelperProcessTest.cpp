#include "host/UrlHelperProcess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "testing/HttpsTestServer.h"
#include "testing/TempDir.h"

using testing_support::HttpsTestServer;
using testing_support::Response;

namespace {

constexpr std::chrono::seconds kWait(20);

// What a connection reported: its events in order (data as one total) and
// the body.
// A transport's reason with its timings left out: libcurl words a time-out
// with the milliseconds it took ("after 2 ms"), which differ from run to run.
std::string withoutTimings(const std::string& reason) {
    std::string text;
    for (size_t at = 0; at < reason.size();) {
        size_t end = at;
        while (end < reason.size() && reason[end] >= '0' && reason[end] <= '9') ++end;
        if (end > at && reason.compare(end, 3, " ms") == 0) {
            text += "N";
            at = end;
        } else {
            text.append(reason, at, std::max(end, at + 1) - at);
            at = std::max(end, at + 1);
        }
    }
    return text;
}

class Recorder : public host::UrlConnectionDelegate {
public:
    void didReceiveResponse(int statusCode, long long expectedContentLength) override {
        add("response " + std::to_string(statusCode) + " " + std::to_string(expectedContentLength), false);
    }
    void didReceiveData(const char* bytes, size_t length) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mBody.append(bytes, length);
        if (mEvents.empty() || mEvents.back() != "data") mEvents.push_back("data");
    }
    void didReceiveHeaders(const std::vector<std::pair<std::string, std::string>>& headers) override {
        std::string names = "headers";
        for (const auto& header : headers) names += " " + header.first;
        add(names, false);
    }
    void didFinishLoading() override { add("finished", true); }
    void didFailWithError(const host::UrlFailure& failure) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mReason = failure.reason;
        }
        add("failed " + std::to_string(failure.code) + " limit " +
                std::to_string(static_cast<int>(failure.limit)),
            true);
    }

    bool waitForEnd() {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kWait, [this] { return mEnded; });
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }
    std::string body() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mBody;
    }
    std::string reason() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mReason;
    }

private:
    void add(const std::string& what, bool end) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back(what);
        mEnded = mEnded || end;
        mChanged.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mEvents;
    std::string mBody;
    std::string mReason;
    bool mEnded = false;
};

host::UrlRequest requestFor(const std::string& url, unsigned int timeoutMs = 10000) {
    host::UrlRequest request;
    request.url = url;
    request.timeoutMs = timeoutMs;
    return request;
}

// Runs one connection to its end; false when it did not end in time.
bool fetch(const host::UrlRequest& request, Recorder& recorder) {
    host::UrlConnection connection(request, recorder);
    connection.start();
    return recorder.waitForEnd();
}

// Whether libcurl is mapped into this process.
bool mapsLibcurl() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libcurl") != std::string::npos) return true;
    return false;
}

// True when this process has no child left, running or unreaped.
bool noChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

class UrlHelperProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ORVANTA_CA_BUNDLE", server.caBundlePath().c_str(), 1);
        setenv("no_proxy", "127.0.0.1,localhost", 1);
    }
    void TearDown() override {
        host::UrlHelperProcess::disable();
        unsetenv("ORVANTA_CA_BUNDLE");
    }

    HttpsTestServer server;
};

}  // namespace

// The helper is only a place to run the connection: what the delegate
// sees, failures and their reasons included, is what it sees in-process.
TEST_F(UrlHelperProcessTest, HelperReportsWhatTheSameFetchReportsInProcess) {
    std::string large(700 * 1024, 'x');
    for (size_t i = 0; i < large.size(); i += 4099) large[i] = static_cast<char>('a' + i % 26);
    server.setResponse("/large", Response::text(200, large));
    server.setResponse("/missing", Response::text(404, "no such page"));
    Response unannounced = Response::text(200, "closed at the end");
    unannounced.announcedLength = Response::kNoLength;
    server.setResponse("/unannounced", unannounced);
    server.setResponse("/cut", Response::closingAfter(std::string(5000, 'c'), 1000));
    server.setResponse("/stall", Response::stalling());
    int closedPort;
    {
        HttpsTestServer gone(false);
        closedPort = gone.port();
    }
    const host::UrlRequest requests[] = {
        requestFor(server.url("/large")),
        requestFor(server.url("/missing")),
        requestFor(server.url("/unannounced")),
        requestFor(server.url("/cut")),
        requestFor(server.url("/stall"), 200),
        requestFor("http://127.0.0.1:" + std::to_string(closedPort) + "/"),
    };
    for (const host::UrlRequest& request : requests) {
        Recorder inProcess;
        ASSERT_TRUE(fetch(request, inProcess)) << request.url;
        host::UrlHelperProcess::enable(ORVANTA_URL_HELPER_PROBE);
        Recorder helper;
        ASSERT_TRUE(fetch(request, helper)) << request.url;
        host::UrlHelperProcess::disable();
        EXPECT_EQ(inProcess.events(), helper.events()) << request.url;
        EXPECT_EQ(inProcess.body(), helper.body()) << request.url;
        EXPECT_EQ(withoutTimings(inProcess.reason()), withoutTimings(helper.reason())) << request.url;
    }
    EXPECT_TRUE(noChildLeft());
}

// The point of a helper: libcurl and its libraries never come into this
// process.
TEST_F(UrlHelperProcessTest, LibcurlStaysOutOfThisProcess) {
    if (mapsLibcurl()) GTEST_SKIP() << "an earlier test of this process loaded libcurl";
    server.setResponse("/m", Response::text(200, "manifest"));
    host::UrlHelperProcess::enable(ORVANTA_URL_HELPER_PROBE);
    Recorder recorder;
    ASSERT_TRUE(fetch(requestFor(server.url("/m")), recorder));
    EXPECT_EQ("manifest", recorder.body());
    EXPECT_FALSE(mapsLibcurl());
}

// The helper verifies peers as the process would: against the trust the
// environment names, and nothing else.
TEST_F(UrlHelperProcessTest, HelperTrustsOnlyWhatTheEnvironmentNames) {
    server.setResponse("/m", Response::text(200, "manifest"));
    host::UrlHelperProcess::enable(ORVANTA_URL_HELPER_PROBE);
    Recorder trusted;
    ASSERT_TRUE(fetch(requestFor(server.url("/m")), trusted));
    EXPECT_EQ("manifest", trusted.body());

    unsetenv("ORVANTA_CA_BUNDLE");
    Recorder untrusted;
    ASSERT_TRUE(fetch(requestFor(server.url("/m")), untrusted));
    ASSERT_FALSE(untrusted.events().empty());
    EXPECT_EQ("failed -1202 limit 0", untrusted.events().back());
    EXPECT_EQ(1u, server.requestCount("/m"));
}

TEST_F(UrlHelperProcessTest, RequestReachesTheServerWhole) {
    server.setResponse("/post", Response::text(201, "made"));
    host::UrlRequest request = requestFor(server.url("/post"));
    request.method = "POST";
    request.body = std::string("a=1&b=") + std::string(3000, 'z');
    request.headers = {{"X-First", "1"}, {"Cookie", ""}, {"X-Last", "z"}};
    host::UrlHelperProcess::enable(ORVANTA_URL_HELPER_PROBE);
    Recorder recorder;
    ASSERT_TRUE(fetch(request, recorder));
    EXPECT_EQ("finished", recorder.events().back());
    auto received = server.requests();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ("POST", received[0].method);
    EXPECT_EQ(request.body, received[0].body);
    std::vector<std::string> names;
    for (const auto& h : received[0].headers)
        if (h.first.rfind("X-", 0) == 0 || h.first == "Cookie") names.push_back(h.first + "=" + h.second);
    EXPECT_EQ((std::vector<std::string>{"X-First=1", "Cookie=", "X-Last=z"}), names);
}

// A cancelled fetch ends its helper at once: nothing is reported after
// cancel(), and no process is left behind.
TEST_F(UrlHelperProcessTest, CancelEndsTheHelper) {
    server.setResponse("/stall", Response::stalling());
    host::UrlHelperProcess::enable(ORVANTA_URL_HELPER_PROBE);
    Recorder recorder;
    auto begun = std::chrono::steady_clock::now();
    {
        host::UrlConnection connection(requestFor(server.url("/stall"), 60000), recorder);
        connection.start();
        ASSERT_TRUE(server.waitForRequests("/stall", 1, kWait));
        connection.cancel();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
    EXPECT_TRUE(recorder.events().empty());
    EXPECT_TRUE(noChildLeft());
}

// A helper that ends without an outcome, or answers with what is no
// event, is a failed try, not a hang; one that cannot be started leaves the
// fetch to this process.
TEST_F(UrlHelperProcessTest, BrokenOrMissingHelper) {
    server.setResponse("/m", Response::text(200, "manifest"));
    host::UrlHelperProcess::enable(ORVANTA_URL_HELPER_PROBE);
    struct Case {
        const char* mode;
        const char* reason;
    };
    for (const Case& c : {Case{"silent", "ended without an answer (exit status 5)"},
                          Case{"garbage", "the helper process sent a frame"}}) {
        setenv("ORVANTA_TEST_HELPER", c.mode, 1);
        Recorder broken;
        ASSERT_TRUE(fetch(requestFor(server.url("/m")), broken)) << c.mode;
        EXPECT_EQ((std::vector<std::string>{"failed -1 limit 0"}), broken.events()) << c.mode;
        EXPECT_NE(std::string::npos, broken.reason().find(c.reason)) << broken.reason();
    }
    unsetenv("ORVANTA_TEST_HELPER");
    EXPECT_EQ(0u, server.requestCount("/m"));

    host::UrlHelperProcess::enable("/nonexistent/helper");
    Recorder missing;
    ASSERT_TRUE(fetch(requestFor(server.url("/m")), missing));
    EXPECT_EQ("manifest", missing.body());
    EXPECT_TRUE(noChildLeft());
}

namespace {

// The helper mode needs the variable and the same secret on descriptor 3,
// as only its parent passes them. The probe exits 4 when it was not started
// as a helper, and 2 as a helper without a request (standard input empty).
TEST(UrlHelperStartTest, OnlyTheVariableAndTheSameSecretOnItsDescriptorMakeAHelper) {
    const std::string secret = "0123456789abcdef0123456789abcdef";
    // Descriptor 3 is set before standard input is emptied.
    const std::string probe = std::string("'") + ORVANTA_URL_HELPER_PROBE + "'";
    const std::string noInput = " </dev/null";
    // A pipe that holds text before the probe starts, as the parent fills
    // it before the helper starts, on descriptor 4 for the probe's 3<&4.
    testing_support::TempDir dir;
    const auto filled = [&](const std::string& text) {
        return "mkfifo '" + dir.file("s") + "' && exec 4<>'" + dir.file("s") + "' && rm '" + dir.file("s") +
               "' && printf '" + text + "\\n' >&4 && ";
    };
    struct Case {
        const char* what;
        std::string command;
        int exitStatus;
    };
    const Case cases[] = {
        {"the variable alone, as a player may set it", "ORVANTA_URL_HELPER=1 " + probe + noInput, 4},
        {"a well-formed secret without its descriptor",
         "ORVANTA_URL_HELPER=" + secret + " " + probe + noInput, 4},
        {"another secret on the descriptor",
         filled("ffffffffffffffffffffffffffffffff") + "ORVANTA_URL_HELPER=" + secret + " " + probe + " 3<&4" +
             noInput,
         4},
        {"the descriptor a file, not a pipe",
         "ORVANTA_URL_HELPER=" + secret + " " + probe + " 3</dev/null" + noInput, 4},
        {"the same secret on the descriptor",
         filled(secret) + "ORVANTA_URL_HELPER=" + secret + " " + probe + " 3<&4" + noInput, 2},
        {"no variable", probe + noInput, 4},
    };
    for (const Case& c : cases) {
        const int status = testing_support::runCommand("exec 3<&-; " + c.command);
        EXPECT_EQ(c.exitStatus, status) << c.what;
    }
}

}  // namespace
