/*
 * Turns file names into URL segments and back, and checks the characters of whole URLs. Encoding
 * and checking share one set of unreserved characters, so an encoded segment also passes
 * isWellFormed.
 */
#include "release/UrlPath.h"

#include <cstring>

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string UrlPath::encodeSegment(const std::string& name) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string segment;
    for (char c : name) {
        // char may be signed, so the byte is made unsigned before it is shifted and used as an
        // index: 0xC3 gives digits 12 and 3, hence "%C3".
        const unsigned char byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte)) {
            segment += c;
        } else {
            segment += '%';
            segment += kDigits[byte >> 4];
            segment += kDigits[byte & 15];
        }
    }
    return segment;
}

bool UrlPath::decodeSegment(const std::string& segment, std::string& name) {
    std::string decoded;
    for (size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            decoded += segment[i];
            continue;
        }
        // A digit past the end counts as invalid, so "%4" is refused without reading beyond the
        // text.
        const int high = i + 1 < segment.size() ? hexValue(segment[i + 1]) : -1;
        const int low = i + 2 < segment.size() ? hexValue(segment[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Tested after decoding, so that "%2E%2E" and "a%2Fb" are caught as well as their plain forms.
    // name is set only once all tests pass.
    if (decoded.empty() || decoded == "." || decoded == ".." || decoded.find('/') != std::string::npos ||
        decoded.find('\0') != std::string::npos)
        return false;
    name = decoded;
    return true;
}

std::string UrlPath::lastSegment(const std::string& url) {
    // The query and fragment are cut first, so a "/" inside them is not taken for the last one of
    // the path.
    std::string path = url.substr(0, url.find_first_of("?#"));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool UrlPath::isWellFormed(const std::string& url) {
    // strchr also finds the terminating NUL of this list, which is why a zero byte is refused
    // separately below.
    static const char kReserved[] = ":/?#[]@!$&'()*+,;=";
    for (size_t i = 0; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c == '%') {
            if (i + 2 >= url.size() || hexValue(url[i + 1]) < 0 || hexValue(url[i + 2]) < 0) return false;
            i += 2;
        } else if (!isUnreserved(c) && (c == 0 || std::strchr(kReserved, c) == nullptr)) {
            return false;
        }
    }
    return true;
}
