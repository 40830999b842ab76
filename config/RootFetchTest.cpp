/*
 * Runs RootFetch against an HTTPS test server and checks the URLs it builds, how it sorts answers,
 * and its time limit. The fixture's fetch() makes a new RootFetch per call, so each case starts
 * with a fresh deadline; the time test holds on to one object so that two fetches share theirs.
 */
#include "config/RootFetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "testing/HttpsTestServer.h"

namespace {

using testing_support::HttpsTestServer;
using testing_support::Response;

class RootFetchTest : public ::testing::Test {
protected:
    // mServer is constructed before this body runs, so its bundle path is ready. The variable
    // belongs to the whole process, hence the unset in the destructor.
    RootFetchTest() { setenv("ORVANTA_CA_BUNDLE", mServer.caBundlePath().c_str(), 1); }
    ~RootFetchTest() override { unsetenv("ORVANTA_CA_BUNDLE"); }

    RootWalk::Fetched fetch(unsigned long long version, ManifestFetchLimits limits = ManifestFetchLimits::launcher()) {
        RootFetch fetch(mServer.url("/ov/launcher.json"), limits, nullptr);
        // The source is called while the local RootFetch still lives, since its lambda points at
        // that object.
        return fetch.source()(version);
    }

    HttpsTestServer mServer;
};

TEST_F(RootFetchTest, NamesTheRootBesideTheManifest) {
    EXPECT_EQ("https://h:8443/ov/root/3.json", RootFetch::urlFor("https://h:8443/ov/launcher.json", 3));
    // A manifest URL with no path still has a host, which is enough.
    EXPECT_EQ("https://h/ov/root/12.json", RootFetch::urlFor("https://h", 12));
    EXPECT_EQ("", RootFetch::urlFor("launcher.json", 2));
}

TEST_F(RootFetchTest, EveryAnswerEndsFoundMissingOrFailedWithinItsBounds) {
    const std::string root(1000, 'r');
    // One byte past the limit, 524289. The copy without a length gets by the check of the
    // announced size and has to be stopped while its bytes are counted.
    Response huge = Response::text(200, std::string(TrustRoot::kMaxFileBytes + 1, 'x'));
    Response unannounced = huge;
    unannounced.announcedLength = Response::kNoLength;
    struct Case {
        const char* what;
        Response response;
        RootWalk::Fetched::Outcome outcome;
        const char* failure;  // the end of the failure text
    };
    const Case cases[] = {
        {"the root", Response::text(200, root), RootWalk::Fetched::Outcome::Found, ""},
        {"no such version", Response::text(404, "not here"), RootWalk::Fetched::Outcome::Missing, ""},
        {"a server error", Response::text(500, "oops"), RootWalk::Fetched::Outcome::Failed, "500"},
        {"a busy server", Response::busy("5"), RootWalk::Fetched::Outcome::Failed, "503"},
        {"announced past 512 KiB", huge, RootWalk::Fetched::Outcome::Failed, "larger than 524288 bytes"},
        {"sent past 512 KiB without a length", unannounced, RootWalk::Fetched::Outcome::Failed,
         "larger than 524288 bytes"},
        {"endless", Response::endlessBody(), RootWalk::Fetched::Outcome::Failed, "larger than 524288 bytes"},
    };
    for (const Case& c : cases) {
        mServer.setResponse("/ov/root/2.json", c.response);
        RootWalk::Fetched fetched = fetch(2);
        EXPECT_EQ(c.outcome, fetched.outcome) << c.what << ": " << fetched.failure;
        if (c.outcome == RootWalk::Fetched::Outcome::Found) {
            EXPECT_EQ(root, fetched.body);
        }
        if (c.outcome == RootWalk::Fetched::Outcome::Failed) {
            // The failure text begins with the URL, which depends on the server, so a part of it
            // is searched for.
            EXPECT_NE(std::string::npos, fetched.failure.find(c.failure)) << c.what << ": " << fetched.failure;
        }
    }
}

// A trickling or silent server holds the walk no longer than its try time,
// shared by all its fetches.
TEST_F(RootFetchTest, ATricklingOrSilentServerEndsTheWalkAtItsTime) {
    ManifestFetchLimits limits{1000, 1500, 1};
    mServer.setResponse("/ov/root/2.json", Response::trickling(std::string(2000, 'r'), std::chrono::milliseconds(100)));
    mServer.setResponse("/ov/root/3.json", Response::stalling());
    RootFetch fetch(mServer.url("/ov/launcher.json"), limits, nullptr);
    RootWalk::Source source = fetch.source();
    RootWalk::Fetched trickled = source(2);
    EXPECT_EQ(RootWalk::Fetched::Outcome::Failed, trickled.outcome);
    RootWalk::Fetched stalled = source(3);
    EXPECT_EQ(RootWalk::Fetched::Outcome::Failed, stalled.outcome);
    // These words come from the check made before a request is built, so they show that the first
    // fetch used up the time of both.
    EXPECT_NE(std::string::npos, stalled.failure.find("ms have passed")) << stalled.failure;
}

}  // namespace
