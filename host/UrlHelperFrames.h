#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/UrlConnection.h"

namespace host {

// The frames on the URL helper's pipes (host/UrlHelperProcess.h): the one
// request the parent writes to the helper, and the events the helper writes
// back. A frame is its kind (one byte), its payload's length (4 bytes,
// little-endian) and the payload; numbers are little-endian, texts their
// length (4 bytes) and their bytes. Decoding checks every length against
// the bytes at hand and never reads past them. Stateless; nothing throws.
class UrlHelperFrames {
public:
    static constexpr size_t kHeaderBytes = 5;
    // The largest frame either side accepts.
    static constexpr uint32_t kMaxFrame = 1024 * 1024;
    // Body bytes per data frame.
    static constexpr size_t kDataChunk = 64 * 1024;

    // With the proxy credentials file the helper reads (ProxyChoice), "" for none.
    static std::string request(const UrlRequest& request, const std::string& credentialsFile);
    // False unless frame is exactly one whole request frame.
    static bool readRequest(const std::string& frame, UrlRequest& request, std::string& credentialsFile);

    // One frame per event; data() takes at most kDataChunk bytes.
    static std::string response(int statusCode, long long expectedContentLength);
    static std::string data(const char* bytes, size_t length);
    static std::string finished();
    static std::string failed(const UrlFailure& failure);
    static std::string belowFloor(unsigned int seconds);
    static std::string note(const std::string& text);
    static std::string headers(const std::vector<std::pair<std::string, std::string>>& headers);

    enum class Next {
        Incomplete,  // the first frame is not whole yet: nothing delivered
        Delivered,   // one event delivered and its frame removed
        Ended,       // the last event (finished or failed) delivered and removed
        TooLong,     // the first frame announces more than kMaxFrame bytes
        Unreadable,  // the first frame is no event, or its payload is not that event's, to its last byte
    };
    // Hands the event of the first whole frame in pending to the delegate
    // and removes that frame. On TooLong and Unreadable nothing is delivered
    // and pending is left as it was.
    static Next deliverNext(std::string& pending, UrlConnectionDelegate& delegate);
};

}  // namespace host
