#include "host/UrlHelperFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

// Keeps every event as one line, in order.
class RecordingDelegate : public UrlConnectionDelegate {
public:
    void didReceiveResponse(int statusCode, long long expected) override {
        events.push_back("response " + std::to_string(statusCode) + " " + std::to_string(expected));
    }
    void didReceiveData(const char* bytes, size_t length) override {
        events.push_back("data " + std::string(bytes, length));
    }
    void didFinishLoading() override { events.push_back("finished"); }
    void didFailWithError(const UrlFailure& failure) override {
        events.push_back("failed " + std::to_string(failure.code) + " " +
                         std::to_string(static_cast<int>(failure.limit)) + " " + failure.reason +
                         (failure.proxy.empty() ? "" : " " + failure.proxy));
    }
    void didStayBelowSpeedFloor(unsigned int seconds) override {
        events.push_back("slow " + std::to_string(seconds));
    }
    void didReceiveHeaders(const std::vector<std::pair<std::string, std::string>>& headers) override {
        std::string line = "headers";
        for (const auto& [name, value] : headers) line += " " + name + ":" + value;
        events.push_back(line);
    }

    std::vector<std::string> events;
};

TEST(UrlHelperFramesTest, EventsArriveAsSentWhateverTheCuts) {
    const std::string stream = UrlHelperFrames::headers({{"ETag", "\"v1\""}, {"X-Empty", ""}}) +
                               UrlHelperFrames::response(206, -1) + UrlHelperFrames::data("abc", 3) +
                               UrlHelperFrames::belowFloor(2) + UrlHelperFrames::data("", 0) +
                               UrlHelperFrames::failed({kUrlErrorBadProxyCredentials, UrlLimit::SpeedFloor, "too slow", "http://127.0.0.1:3128"});
    const std::vector<std::string> expected = {
        "headers ETag:\"v1\" X-Empty:", "response 206 -1", "data abc", "slow 2", "data ",
        "failed 307 4 too slow http://127.0.0.1:3128"};
    // Whole, then a byte at a time: a frame is delivered only once whole.
    for (size_t step : {stream.size(), size_t{1}, size_t{7}}) {
        RecordingDelegate delegate;
        std::string pending;
        UrlHelperFrames::Next last = UrlHelperFrames::Next::Incomplete;
        for (size_t at = 0; at < stream.size() && last != UrlHelperFrames::Next::Ended; at += step) {
            pending += stream.substr(at, step);
            while ((last = UrlHelperFrames::deliverNext(pending, delegate)) == UrlHelperFrames::Next::Delivered) {
            }
        }
        EXPECT_EQ(UrlHelperFrames::Next::Ended, last) << "step " << step;
        EXPECT_EQ(expected, delegate.events) << "step " << step;
        EXPECT_TRUE(pending.empty()) << "step " << step;
    }
}

TEST(UrlHelperFramesTest, DamagedFramesAreRefusedWithNothingDelivered) {
    struct Case {
        const char* name;
        std::string frame;
        UrlHelperFrames::Next expected;
    };
    const std::string tooLong = std::string("D") + std::string("\x01\x00\x10\x00", 4);
    const Case cases[] = {
        {"unknown kind", std::string("Z\0\0\0\0", 5), UrlHelperFrames::Next::Unreadable},
        {"request among events", UrlHelperFrames::request(UrlRequest{}, ""), UrlHelperFrames::Next::Unreadable},
        {"response cut short", std::string("R\x04\0\0\0\xc8\0\0\0", 9), UrlHelperFrames::Next::Unreadable},
        {"limit out of range", std::string("E\x0c\0\0\0\0\0\0\0\x05\0\0\0\0\0\0\0", 17),
         UrlHelperFrames::Next::Unreadable},
        {"text longer than its frame", std::string("E\x0c\0\0\0\0\0\0\0\0\0\0\0\x09\0\0\0", 17),
         UrlHelperFrames::Next::Unreadable},
        {"more headers than it holds", std::string("H\x04\0\0\0\x02\0\0\0", 9), UrlHelperFrames::Next::Unreadable},
        {"bytes after the headers", std::string("H\x05\0\0\0\0\0\0\0x", 10), UrlHelperFrames::Next::Unreadable},
        {"bytes after the end", std::string("F\x01\0\0\0x", 6), UrlHelperFrames::Next::Unreadable},
        {"over the largest frame", tooLong, UrlHelperFrames::Next::TooLong},
        {"header only", std::string("D\x03\0\0", 4), UrlHelperFrames::Next::Incomplete},
    };
    for (const Case& c : cases) {
        RecordingDelegate delegate;
        std::string pending = c.frame;
        EXPECT_EQ(c.expected, UrlHelperFrames::deliverNext(pending, delegate)) << c.name;
        EXPECT_TRUE(delegate.events.empty()) << c.name;
        EXPECT_EQ(c.frame, pending) << c.name;
    }
}

TEST(UrlHelperFramesTest, RequestReadsBackOnlyWhole) {
    UrlRequest request;
    request.url = "https://127.0.0.1:4433/ov/launcher.json";
    request.method = "POST";
    request.body = std::string("a\0b", 3);
    request.headers = {{"Range", "bytes=5-"}, {"If-Range", ""}};
    request.timeoutMs = 1;
    request.connectTimeoutMs = 2;
    request.tryTimeoutMs = 3;
    request.speedFloorBytesPerSecond = 4;
    request.speedFloorSeconds = 5;
    const std::string frame = UrlHelperFrames::request(request, "/home/p/data/proxy-credentials.txt");

    UrlRequest read;
    std::string credentialsFile;
    ASSERT_TRUE(UrlHelperFrames::readRequest(frame, read, credentialsFile));
    EXPECT_EQ("/home/p/data/proxy-credentials.txt", credentialsFile);
    EXPECT_EQ(request.url, read.url);
    EXPECT_EQ(request.method, read.method);
    EXPECT_EQ(request.body, read.body);
    EXPECT_EQ(request.headers, read.headers);
    EXPECT_EQ((std::vector<unsigned int>{1, 2, 3, 4, 5}),
              (std::vector<unsigned int>{read.timeoutMs, read.connectTimeoutMs, read.tryTimeoutMs,
                                         read.speedFloorBytesPerSecond, read.speedFloorSeconds}));

    for (const std::string& damaged : {frame.substr(0, frame.size() - 1), frame + "x", UrlHelperFrames::finished()})
        EXPECT_FALSE(UrlHelperFrames::readRequest(damaged, read, credentialsFile)) << damaged.size() << " bytes";
}

}  // namespace
}  // namespace host
