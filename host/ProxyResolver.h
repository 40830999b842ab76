#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace host {

// What the system's own proxy settings say for one URL.
struct SystemProxies {
    enum class Outcome {
        Answered,     // proxies holds the system's answer
        Unavailable,  // nothing on this system reads its settings
        TimedOut,     // no answer within the limit (an auto-configuration that hangs)
    };
    Outcome outcome = Outcome::Unavailable;
    // In the system's order of preference, as URLs: "direct://",
    // "http://host:port", "socks5://host:port", ...
    std::vector<std::string> proxies;
};

// Reads the proxy settings of the player's desktop and the proxy
// auto-configuration they name or the network announces (WPAD). On Linux
// this is libproxy (GNOME's and KDE's settings, PAC files run by its
// JavaScript plug-in), loaded into the process at the first question, as
// GTK is: without it every answer is Unavailable and connections behave as
// if there were no such settings. Outside a desktop session (none of
// DESKTOP_SESSION, GNOME_DESKTOP_SESSION_ID, KDE_FULL_SESSION,
// XDG_CURRENT_DESKTOP set) there are no such settings either: the answer is
// Unavailable without loading anything. On macOS the same seam reads the system
// configuration. The environment's variables are not this unit's
// (host/ProxyChoice.h reads them first).
//
// Process-lived and thread-safe. A question that outlasts its limit is
// left to run on a thread of its own (a hanging download cannot be ended
// from outside the library); until it has ended, every further question is
// answered TimedOut at once.
class ProxyResolver {
public:
    static ProxyResolver& system();
    // A resolver of its own over the library at that path (for tests: a
    // path where nothing is answers every question Unavailable).
    static std::unique_ptr<ProxyResolver> load(const std::string& libraryPath);

    virtual ~ProxyResolver() = default;
    virtual SystemProxies proxiesFor(const std::string& url, std::chrono::milliseconds limit) = 0;
};

}  // namespace host
