#pragma once

#include <string>

// Path segments of the URLs a release names (RFC 3986): a file name
// becomes one segment with every byte outside the unreserved characters
// percent-encoded, so that a space, "#" or "?" reaches the server as part
// of the name. Stateless.
class UrlPath {
public:
    static std::string encodeSegment(const std::string& name);
    // The name a segment encodes; false when a "%" is not followed by two
    // hexadecimal digits or the name would be empty, ".", ".." or hold "/"
    // or a NUL byte.
    static bool decodeSegment(const std::string& segment, std::string& name);
    // The last segment of a URL's path (after the last "/", without query
    // or fragment).
    static std::string lastSegment(const std::string& url);
    // True when the text holds only characters a URL may hold as written
    // (unreserved, reserved and "%" followed by two hexadecimal digits).
    static bool isWellFormed(const std::string& url);
};
