#pragma once

#include <string>

// The process's proxy settings, as far as the system found them; read by
// Platform::printProxyInformation. Nothing fills the one instance on macOS,
// so there it stays empty. Read and written from the entry's thread only.
class ProxyInformation {
public:
    std::string mAutoConfigurationUrl;
    std::string mManualProxy;
    std::string mBypassList;

    static ProxyInformation instance;
};
