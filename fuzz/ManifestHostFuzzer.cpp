// ORVANTA_MANIFEST_HOST as a player's environment may set it
// (settings/ManifestHost). Input: the variable's value.
// Checks: a value taken as a host, put into the manifest's URL, is read by
// libcurl's own URL parser (where it takes it) as that host and port and
// the manifest's path, with no user, query or fragment; a value refused
// falls back to the built-in host with the one complaint that never
// repeats it; an empty value is no override; whether the URL is a
// configured one follows from libcurl's host (a documentation domain is
// none).
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/FuzzRun.h"
#include "settings/ManifestHost.h"

namespace {

const char kPath[] = "/ov/launcher.json";

struct UrlCloser {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The part of the URL as libcurl reads it; "-" when it has none.
std::string part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return "-";
    std::string value(text);
    curl_free(text);
    return value;
}

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool isDocumentationDomain(std::string host) {
    host = lowered(host);
    if (!host.empty() && host.back() == '.') host.pop_back();
    for (const std::string name : {"example", "example.com", "example.net", "example.org"})
        if (host == name || (host.size() > name.size() && host.compare(host.size() - name.size() - 1,
                                                                       std::string::npos, "." + name) == 0))
            return true;
    return false;
}

void checkTaken(const std::string& value) {
    const std::string address = "https://" + value + kPath;
    std::unique_ptr<CURLU, UrlCloser> url(curl_url());
    if (!url) FuzzRun::fault("libcurl cannot make a URL handle");
    // A host libcurl refuses makes a fetch fail; it cannot change the URL's meaning.
    if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return;
    const std::string host = part(url.get(), CURLUPART_HOST);
    const std::string port = part(url.get(), CURLUPART_PORT);
    // The value's own host and port (after a closing bracket, if any).
    const size_t colon = value.find(':', value.front() == '[' ? value.find(']') : 0);
    const std::string ownHost = value.substr(0, colon);
    const std::string ownPort = colon == std::string::npos ? "-" : std::to_string(std::stoul(value.substr(colon + 1)));
    // libcurl writes an address in its canonical form: IPv4 short forms
    // ("127.1") as four numbers, IPv6 with its zeros shortened.
    const bool canonical = host.find_first_not_of("0123456789.") == std::string::npos ||
                         (host.front() == '[' && ownHost.front() == '[');
    if ((!canonical && lowered(host) != lowered(ownHost)) || port != ownPort)
        FuzzRun::fault("the host taken is read as " + host + ", port " + port + " in " + address);
    if (part(url.get(), CURLUPART_PATH) != kPath || part(url.get(), CURLUPART_USER) != "-" ||
        part(url.get(), CURLUPART_QUERY) != "-" || part(url.get(), CURLUPART_FRAGMENT) != "-")
        FuzzRun::fault("the host taken changes the URL's path or adds to it: " + address);
    if (isConfiguredManifestUrl(address) == isDocumentationDomain(host))
        FuzzRun::fault("the URL's host " + host + " is taken for " +
                       (isDocumentationDomain(host) ? "a configured one" : "a documentation domain"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    // The environment holds no NUL: the value ends at the first.
    const std::string value(reinterpret_cast<const char*>(data), size);
    const std::string variable = value.substr(0, value.find('\0'));
    const bool valid = isValidManifestHost(variable);
    if (valid) checkTaken(variable);

    static const std::string builtIn = builtInManifestHost();
    std::string refused;
    chooseManifestHost("/", refused);
    std::string complaint = "as before";
    const std::string chosen = chooseManifestHost(variable.c_str(), complaint);
    if (variable.empty() && (chosen != builtIn || complaint != "as before"))
        FuzzRun::fault("an empty value is taken for an override");
    if (valid && (chosen != variable || complaint != "as before")) FuzzRun::fault("a valid host is not used");
    if (!variable.empty() && !valid && (chosen != builtIn || complaint != refused))
        FuzzRun::fault("a refused value is not the built-in host with the one complaint: " + complaint);
    return 0;
}
