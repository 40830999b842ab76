#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace host {

class ProxyResolver;

// How a connection reaches its URL.
struct ProxyRoute {
    enum class Source {
        None,         // nothing names a proxy: straight to the URL's host
        Environment,  // the environment's variables, which libcurl reads itself
        System,       // the desktop's settings or an auto-configuration (ProxyResolver)
    };
    Source source = Source::None;
    // The proxy as a URL, its own credentials included, for Source::System;
    // empty otherwise.
    std::string proxy;
    // The credentials file's, for a proxy whose URL names none; empty when
    // there are none.
    std::string username;
    std::string password;
    // Whether the proxy's URL or the file gives credentials.
    bool hasCredentials = false;
    // The proxy for a log line: scheme, host and port, never credentials;
    // empty when straight.
    std::string shown;
    // Why the system's settings gave no proxy when they were meant to (an
    // auto-configuration without an answer in time, no usable proxy), for
    // one log line; empty otherwise.
    std::string note;
};

// Decides how connections reach their URLs, as the player's system says,
// in this order: the environment's proxy variables as libcurl reads them
// (https_proxy or HTTPS_PROXY for https, http_proxy for http, then
// all_proxy or ALL_PROXY; no_proxy or NO_PROXY bypasses them), where any of
// them names a proxy; else the system's settings (ProxyResolver), asked at
// most kSystemLimit for an answer. Credentials come from the proxy's URL or
// else from the credentials file in the data folder: one line
// "user:password", read under the safe-file rule (host/SafeFile: no link,
// a regular file) and kept at mode 0600; nothing here ever writes it or
// logs a user name or password.
//
// Thread-safe. useCredentialsFile() is called at the start, before other
// threads run.
class ProxyChoice {
public:
    static constexpr std::chrono::milliseconds kSystemLimit{3000};
    // The credentials file's name in the data folder.
    static constexpr const char* kCredentialsFileName = "proxy-credentials.txt";

    static void useCredentialsFile(const std::string& path);
    static std::string credentialsFile();

    // The route for url; the system's settings are asked once per scheme,
    // host and port in a process, and their answer is kept (its note too,
    // with keepNote()).
    static ProxyRoute routeFor(const std::string& url);
    // The same, asked anew of the given resolver with the given file ("":
    // none), keeping nothing.
    static ProxyRoute choose(const std::string& url, ProxyResolver& resolver,
                             const std::string& credentialsFile);

    // The proxy the environment names for the URL's scheme, and its
    // bypass list; empty when none.
    static std::string environmentProxy(const std::string& url);
    static std::string environmentBypass();

    // A proxy URL without its user name and password:
    // "http://user:secret@host:3128" becomes "http://host:3128".
    static std::string withoutCredentials(const std::string& proxyUrl);
    // text with the route's credentials taken out wherever it quotes them:
    // the proxy's URL as written (libcurl's words for a proxy it cannot use
    // quote it whole), its user-information part, and a password of the
    // credentials file.
    static std::string withoutCredentialsIn(const std::string& text, const ProxyRoute& route,
                                            const std::string& url);

    // The routes' notes, each text once per process, for the log: routeFor()
    // keeps them, and the URL helpers' are relayed here. takeNotes() hands
    // over those not taken yet.
    static void keepNote(const std::string& note);
    static std::vector<std::string> takeNotes();

    // A proxy that refused the credentials (HTTP 407) in this process, as
    // shown; the last one is kept. Empty when none refused.
    static void noteRefusal(const std::string& shownProxy);
    static std::string refusingProxy();
};

}  // namespace host
