#pragma once

#include <string>

// The process's proxy settings, as far as the system found them; read by
// Platform::printProxyInformation, which logs which settings are used
// (never their values). Read and written from the entry's thread only.
class ProxyInformation {
public:
    // A proxy as its URL shows without credentials (the environment's or
    // the system's), and the environment's bypass list.
    std::string mAutoConfigurationUrl;
    std::string mManualProxy;
    std::string mBypassList;

    // Fills the instance from the route to url (host::ProxyChoice): the
    // environment's proxy and bypass list, and with askSystem the system's
    // settings too (which may load libproxy and run a PAC file, within
    // host::ProxyChoice::kSystemLimit). The system's answer does not say
    // whether a PAC file gave it: its proxy counts as specified, and
    // mAutoConfigurationUrl stays empty. A note of the route is kept for
    // the log (host::ProxyChoice::takeNotes).
    static void fillFor(const std::string& url, bool askSystem);

    static ProxyInformation instance;
};
