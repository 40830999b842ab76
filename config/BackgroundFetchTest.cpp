#include "config/BackgroundFetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "testing/HttpsTestServer.h"

namespace {

using testing_support::HttpsTestServer;
using testing_support::Response;

// These limits of a minute lie far above the 20 s bound of the second test, so a fetch that ends
// in time was not ended by them.
const ManifestFetchLimits kLong{60000, 60000, 1};

TEST(BackgroundFetchTest, BringsTheBodyOrSaysWhyNot) {
    HttpsTestServer server(false);
    server.setResponse("/ov/launcher.json.sig", 200, "c2lnbmF0dXJl\n");
    server.setResponse("/missing", 404, "not here");
    struct Case {
        const char* path;
        bool fetched;
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {"/ov/launcher.json.sig", true, "c2lnbmF0dXJl\n", ""},
        {"/missing", false, "", server.url("/missing") + ": HTTP status 404"},
    };
    for (const Case& c : cases) {
        // Written on the fetch's thread and read here without a lock, which holds because wait()
        // joins that thread first.
        bool after = false;
        BackgroundFetch fetch(server.url(c.path), kLong, [&after] { after = true; });
        std::string body, error;
        EXPECT_EQ(c.fetched, fetch.wait(body, error)) << c.path;
        EXPECT_TRUE(after) << c.path << ": the work after the fetch is done when wait() returns";
        EXPECT_EQ(c.body, body) << c.path;
        EXPECT_EQ(c.error, error) << c.path;
    }
    HttpsTestServer closed(false);
    closed.setConnectionMode(HttpsTestServer::ConnectionMode::CloseOnAccept);
    BackgroundFetch fetch(closed.url("/x"), kLong);
    std::string body, error;
    EXPECT_FALSE(fetch.wait(body, error));
    // Only the URL prefix is compared, as the rest is the transport's own description; rfind from
    // position 0 can match only at the start.
    EXPECT_EQ(0u, error.rfind(closed.url("/x") + ": ", 0)) << error;
}

// A fetch nobody waits for ends with its object, whether it is already
// waiting for its answer or has not begun: the server would hold it for a
// minute, and the transport gives up on a silent one after 30 s. What the
// fetch saw as it ended says which of them ended it.
TEST(BackgroundFetchTest, EndsWithItsObjectWithoutWaitingForTheAnswer) {
    HttpsTestServer server(false);
    server.setResponse("/stall", Response::stalling());
    for (bool begun : {true, false}) {
        std::atomic<BackgroundFetch*> self{nullptr};
        std::optional<HTTPResponse::Status> ended;
        {
            BackgroundFetch fetch(server.url("/stall"), kLong, [&self, &ended] {
                if (BackgroundFetch* fetched = self.load()) ended = fetched->response().getStatus();
            });
            self = &fetch;
            if (begun) {
                ASSERT_TRUE(server.waitForRequests("/stall", 1, std::chrono::seconds(20)));
            }
        }
        // Begun, it was aborted, not answered and not timed out; not begun,
        // it may never have been sent.
        if (begun || ended) {
            ASSERT_TRUE(ended.has_value()) << begun;
            EXPECT_EQ(HTTPResponse::Aborted, *ended) << begun;
        }
    }
}

}  // namespace
