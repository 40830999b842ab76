/*
 * Checks a response without any network: its initial state, and the switch from the in-memory body
 * to a caller's stream.
 */
#include "http/HTTPResponse.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(HTTPResponseTest, StartsIdleWithoutCodeOrBody) {
    HTTPResponse response;
    EXPECT_EQ(HTTPResponse::Idle, response.getStatus());
    EXPECT_EQ(-100, response.getResponseCode());
    EXPECT_EQ("", response.getBody());
}

TEST(HTTPResponseTest, BytesGoToTheBodyUntilRedirected) {
    HTTPResponse response;
    response.getOutputStream() << "kept";
    EXPECT_EQ("kept", response.getBody());

    std::ostringstream caller;
    response.setOutputStream(caller);
    response.getOutputStream() << "elsewhere";
    EXPECT_EQ("elsewhere", caller.str());
    // Redirecting affects only later writes; what the body already held is neither moved nor
    // cleared.
    EXPECT_EQ("kept", response.getBody());
}
