/*
 * Checks UrlPath with tables of names, segments and URLs: encoding and decoding must undo each
 * other, and refused input must leave the result alone.
 */
#include "release/UrlPath.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlPathTest, FileNamesBecomeOneSegmentAndBack) {
    struct Case {
        const char* name;
        const char* segment;
    };
    // The fourth name holds a "%" of its own, which must become "%25" or decoding would take "%c&"
    // for an escape. The last shows that UTF-8 is encoded byte by byte.
    const Case cases[] = {{"launcher.jar.lzma", "launcher.jar.lzma"},
                          {"game launcher#2.jar.lzma", "game%20launcher%232.jar.lzma"},
                          {"My Game.zip", "My%20Game.zip"},
                          {"a?b%c&d+e", "a%3Fb%25c%26d%2Be"},
                          {"\xc3\xa9t\xc3\xa9~_-.zip", "%C3%A9t%C3%A9~_-.zip"}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.segment, UrlPath::encodeSegment(c.name)) << c.name;
        EXPECT_TRUE(UrlPath::isWellFormed(std::string("https://h/") + c.segment)) << c.segment;
        std::string back;
        ASSERT_TRUE(UrlPath::decodeSegment(c.segment, back)) << c.segment;
        EXPECT_EQ(c.name, back);
    }
}

TEST(UrlPathTest, SegmentsThatNameNoFileAreRefused) {
    for (const char* segment : {"", ".", "..", "%2E%2E", "a%2Fb", "a%00b", "%", "%4", "%zz", "a%2"}) {
        // A value that no segment decodes to, so any write to name on a refusal would show.
        std::string name = "unchanged";
        EXPECT_FALSE(UrlPath::decodeSegment(segment, name)) << segment;
        EXPECT_EQ("unchanged", name) << segment;
    }
}

TEST(UrlPathTest, TheLastSegmentAndWhatAUrlMayHoldAsWritten) {
    EXPECT_EQ("My%20Game.zip", UrlPath::lastSegment("https://h:1/a/My%20Game.zip"));
    EXPECT_EQ("x.zip", UrlPath::lastSegment("https://h/x.zip?v=1#top"));
    // Each URL breaks one rule: a space, a cut-off escape, raw UTF-8 bytes, a quote and an angle
    // bracket.
    for (const char* url : {"https://h/a b", "https://h/a%2", "https://h/\xc3\xa9", "https://h/a\"b", "https://h/a<b"})
        EXPECT_FALSE(UrlPath::isWellFormed(url)) << url;
    EXPECT_TRUE(UrlPath::isWellFormed("https://user@h:8443/a/b%20c/"));
}

}  // namespace
