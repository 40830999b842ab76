/*
 * Decides which host the manifest is fetched from, and whether a finished manifest URL names a
 * real host. An override has to pass isValidManifestHost, which admits listed characters and an
 * optional port, before chooseManifestHost uses it in place of the built-in host.
 * isConfiguredManifestUrl works in the other direction: hostOf cuts the host out of a whole URL,
 * and the result is compared with the reserved names. No state is kept between calls.
 */
#include "settings/ManifestHost.h"

#include "host/PathUtilities.h"

namespace {

// The ranges are spelled out so that the answer does not depend on the locale, and a negative
// char, as in UTF-8 text, is simply refused.
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isNameCharacter(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_'; }
bool isIPv6Character(char c) { return isHexDigit(c) || c == ':' || c == '.'; }

bool isValidPort(const std::string& port) {
    // Five digits give at most 99999, so value cannot overflow. "65536" passes here and fails the
    // range test at the end.
    if (port.empty() || port.size() > 5) return false;
    unsigned long value = 0;
    for (char c : port) {
        if (!isAsciiDigit(c)) return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

template <typename Predicate>
bool allOf(const std::string& text, Predicate accepted) {
    for (char c : text)
        if (!accepted(c)) return false;
    return true;
}

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The host of "scheme://host[:port]/...", lower case, without a final dot.
std::string hostOf(const std::string& url) {
    std::string::size_type begin = url.find("://");
    begin = begin == std::string::npos ? 0 : begin + 3;
    std::string::size_type end = url.find_first_of("/?#", begin);
    std::string authority = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    std::string host;
    if (!authority.empty() && authority.front() == '[') {
        // The brackets stay part of the host, and colons between them do not start a port. Without
        // a "]" find returns npos, npos + 1 is 0, and the host is empty.
        host = authority.substr(0, authority.find(']') + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    for (char& c : host) c = lowered(c);
    if (!host.empty() && host.back() == '.') host.pop_back();
    return host;
}

}  // namespace

std::string builtInManifestHost() {
    return ORVANTA_BUILTIN_MANIFEST_HOST;
}

bool isValidManifestHost(const std::string& text) {
    std::string host;
    std::string rest;
    if (!text.empty() && text.front() == '[') {
        std::string::size_type close = text.find(']');
        if (close == std::string::npos) return false;
        std::string address = text.substr(1, close - 1);
        if (address.empty() || !allOf(address, isIPv6Character)) return false;
        host = text.substr(0, close + 1);
        rest = text.substr(close + 1);
    } else {
        std::string::size_type colon = text.find(':');
        // Without a colon the whole text is the host. Only the first colon splits, so "host:80:81"
        // leaves "80:81" as the port, which fails at its colon.
        host = text.substr(0, colon);
        if (host.empty() || !allOf(host, isNameCharacter)) return false;
        rest = colon == std::string::npos ? "" : text.substr(colon);
    }
    if (rest.empty()) return true;
    return rest.front() == ':' && isValidPort(rest.substr(1));
}

std::string chooseManifestHost(const char* override, std::string& complaint) {
    if (override == nullptr || override[0] == '\0') return builtInManifestHost();
    if (isValidManifestHost(override)) return override;
    complaint = "Ignoring ORVANTA_MANIFEST_HOST: it is not a host with an optional \":port\"; using " +
                builtInManifestHost();
    return builtInManifestHost();
}

bool isConfiguredManifestUrl(const std::string& url) {
    std::string host = hostOf(url);
    for (const char* reserved : {"example", "example.com", "example.net", "example.org"}) {
        std::string name = reserved;
        // The added dot makes the match end at a label: "cdn.example.org" is reserved,
        // "notexample.com" is not.
        if (host == name || host::endsWith(host, "." + name)) return false;
    }
    return true;
}
