#include "host/ProxyChoice.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "host/ProxyResolver.h"
#include "host/SafeFile.h"

namespace host {

namespace {

// A credentials file holds one short line.
constexpr size_t kMaxCredentialsBytes = 4096;

// What the process keeps: the credentials file, the system's answers per
// origin and the last refusal.
struct State {
    std::mutex mutex;
    std::string credentialsFile;                 // guarded by mutex
    std::map<std::string, ProxyRoute> routes;    // guarded by mutex
    std::string refusingProxy;                   // guarded by mutex
    std::set<std::string> notesKept;             // guarded by mutex
    std::vector<std::string> notesToTake;        // guarded by mutex
};

State& state() {
    static State instance;
    return instance;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The URL's scheme, lower case; "" when it has none.
std::string schemeOf(const std::string& url) {
    size_t end = url.find("://");
    return end == std::string::npos ? "" : lower(url.substr(0, end));
}

// "scheme://authority" without credentials, lower case: the key under
// which the system's answer for an origin is kept.
std::string originOf(const std::string& url) {
    size_t start = url.find("://");
    if (start == std::string::npos) return lower(url);
    size_t end = url.find_first_of("/?#", start + 3);
    std::string authority = url.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    return lower(url.substr(0, start)) + "://" + lower(authority);
}

// Any variable that names a proxy for any scheme: then the environment is
// the player's whole choice, as libcurl reads it (HTTP_PROXY is not one).
bool environmentNamesAProxy() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        if (!variable(name).empty()) return true;
    }
    return false;
}

// libproxy's names for proxies libcurl speaks, with libcurl's scheme.
std::string curlProxyFor(const std::string& systemProxy) {
    const std::string scheme = schemeOf(systemProxy);
    static const char* const spoken[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    for (const char* name : spoken) {
        if (scheme == name) return systemProxy;
    }
    if (scheme == "socks") return "socks5" + systemProxy.substr(5);
    return "";
}

struct Credentials {
    std::string username;
    std::string password;
};

// The file's "user:password", when it holds one; its mode is brought back
// to 0600 where it allows more.
Credentials readCredentials(const std::string& path) {
    Credentials credentials;
    if (path.empty()) return credentials;
    SafeFile file = SafeFile::open(path, SafeFile::Mode::Read);
    if (!file.isOpen()) return credentials;
    struct stat info {};
    if (::fstat(file.descriptor(), &info) == 0 && (info.st_mode & 077) != 0) file.setMode(0600);
    std::string bytes;
    if (file.readAll(kMaxCredentialsBytes, bytes) != SafeFile::Status::Ok) return credentials;
    std::string line = bytes.substr(0, bytes.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return credentials;
    credentials.username = line.substr(0, colon);
    credentials.password = line.substr(colon + 1);
    return credentials;
}

// Where a URL's authority starts (after "scheme://", else at 0) and the
// "@" that ends its user-information part; at is npos when it has none.
struct UserInfo {
    size_t from = 0;
    size_t at = std::string::npos;
};

UserInfo userInfoOf(const std::string& url) {
    UserInfo info;
    size_t start = url.find("://");
    info.from = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/?#", info.from);
    size_t at = url.rfind('@', end);
    if (at != std::string::npos && at >= info.from) info.at = at;
    return info;
}

bool hasCredentials(const std::string& proxyUrl) { return userInfoOf(proxyUrl).at != std::string::npos; }

// The system's answer for url as a route, without credentials.
ProxyRoute systemRoute(const std::string& url, ProxyResolver& resolver) {
    ProxyRoute route;
    const SystemProxies answer = resolver.proxiesFor(url, ProxyChoice::kSystemLimit);
    if (answer.outcome == SystemProxies::Outcome::Unavailable) return route;
    if (answer.outcome == SystemProxies::Outcome::TimedOut) {
        route.note = "The system's proxy settings gave no answer for " + originOf(url) + " within " +
                     std::to_string(ProxyChoice::kSystemLimit.count()) +
                     " ms (a proxy auto-configuration that does not answer): connecting directly";
        return route;
    }
    for (const std::string& entry : answer.proxies) {
        if (lower(entry).rfind("direct://", 0) == 0) return route;
        const std::string proxy = curlProxyFor(entry);
        if (proxy.empty()) continue;
        route.source = ProxyRoute::Source::System;
        route.proxy = proxy;
        route.shown = ProxyChoice::withoutCredentials(proxy);
        return route;
    }
    if (!answer.proxies.empty())
        route.note = "The system's proxy settings name no usable proxy for " + originOf(url) +
                     ": connecting directly";
    return route;
}

// Adds the file's credentials to a route through a proxy whose URL has none.
void addCredentials(ProxyRoute& route, const std::string& url, const std::string& credentialsFile) {
    if (route.source == ProxyRoute::Source::None) return;
    const std::string proxy =
        route.source == ProxyRoute::Source::System ? route.proxy : ProxyChoice::environmentProxy(url);
    if (hasCredentials(proxy)) {
        route.hasCredentials = true;
        return;
    }
    Credentials credentials = readCredentials(credentialsFile);
    route.username = std::move(credentials.username);
    route.password = std::move(credentials.password);
    route.hasCredentials = !route.username.empty();
}

}  // namespace

void ProxyChoice::useCredentialsFile(const std::string& path) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.credentialsFile = path;
}

std::string ProxyChoice::credentialsFile() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.credentialsFile;
}

std::string ProxyChoice::environmentProxy(const std::string& url) {
    const std::string scheme = schemeOf(url);
    std::string proxy;
    if (!scheme.empty()) {
        proxy = variable((scheme + "_proxy").c_str());
        std::string upper = scheme;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        // libcurl leaves HTTP_PROXY alone: a CGI program's request can set it.
        if (proxy.empty() && scheme != "http") proxy = variable((upper + "_PROXY").c_str());
    }
    if (proxy.empty()) proxy = variable("all_proxy");
    if (proxy.empty()) proxy = variable("ALL_PROXY");
    return proxy;
}

std::string ProxyChoice::environmentBypass() {
    std::string bypass = variable("no_proxy");
    return bypass.empty() ? variable("NO_PROXY") : bypass;
}

ProxyRoute ProxyChoice::choose(const std::string& url, ProxyResolver& resolver,
                               const std::string& credentialsFile) {
    ProxyRoute route;
    if (environmentNamesAProxy()) {
        const std::string proxy = environmentProxy(url);
        if (!proxy.empty()) {
            route.source = ProxyRoute::Source::Environment;
            route.shown = withoutCredentials(proxy);
        }
    } else {
        route = systemRoute(url, resolver);
    }
    addCredentials(route, url, credentialsFile);
    return route;
}

ProxyRoute ProxyChoice::routeFor(const std::string& url) {
    State& s = state();
    std::string file;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        file = s.credentialsFile;
    }
    if (environmentNamesAProxy()) return choose(url, ProxyResolver::system(), file);
    const std::string origin = originOf(url);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto kept = s.routes.find(origin);
        if (kept != s.routes.end()) {
            ProxyRoute route = kept->second;
            route.note.clear();  // said once
            addCredentials(route, url, file);
            return route;
        }
    }
    // Asked outside the lock: an auto-configuration may take its time.
    ProxyRoute route = systemRoute(url, ProxyResolver::system());
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.routes.emplace(origin, route);
    }
    keepNote(route.note);
    addCredentials(route, url, file);
    return route;
}

std::string ProxyChoice::withoutCredentials(const std::string& proxyUrl) {
    const UserInfo info = userInfoOf(proxyUrl);
    std::string shown = proxyUrl;
    if (info.at != std::string::npos) shown.erase(info.from, info.at + 1 - info.from);
    // A path, query or fragment says nothing of where the proxy is.
    size_t tail = shown.find_first_of("/?#", info.from);
    if (tail != std::string::npos) shown.erase(tail);
    return shown;
}

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string ProxyChoice::withoutCredentialsIn(const std::string& text, const ProxyRoute& route,
                                              const std::string& url) {
    std::string cleaned = text;
    const std::string proxy = route.source == ProxyRoute::Source::System ? route.proxy : environmentProxy(url);
    const UserInfo info = userInfoOf(proxy);
    if (info.at != std::string::npos) {
        replaceAll(cleaned, proxy, withoutCredentials(proxy));
        // The user-information part alone, wherever it is quoted.
        replaceAll(cleaned, proxy.substr(info.from, info.at + 1 - info.from), "");
    }
    replaceAll(cleaned, route.password, "***");
    return cleaned;
}

void ProxyChoice::keepNote(const std::string& note) {
    if (note.empty()) return;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.notesKept.insert(note).second) s.notesToTake.push_back(note);
}

std::vector<std::string> ProxyChoice::takeNotes() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return std::exchange(s.notesToTake, {});
}

void ProxyChoice::noteRefusal(const std::string& shownProxy) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.refusingProxy = shownProxy.empty() ? "the proxy" : shownProxy;
}

std::string ProxyChoice::refusingProxy() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.refusingProxy;
}

}  // namespace host
