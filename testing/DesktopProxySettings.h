#pragma once

#include <string>
#include <utility>
#include <vector>

#include "testing/TempDir.h"

namespace testing_support {

// GNOME's proxy settings of a test's own, as libproxy reads a desktop's:
// org.gnome.system.proxy in GSettings' keyfile backend below a folder of
// the test, read by a process whose environment() says so (a GNOME session,
// that backend, that folder). Nothing of the machine's own settings is
// read or changed. One thread.
class DesktopProxySettings {
public:
    // No proxy ("none").
    DesktopProxySettings();

    // "manual": the https and http proxy at host:port.
    void manual(const std::string& host, int port);
    // "auto": the proxy auto-configuration at url.
    void autoConfiguration(const std::string& url);

    // The variables that make a process read these settings.
    std::vector<std::pair<std::string, std::string>> environment() const;
    // The same as "NAME=value".
    std::vector<std::string> environmentEntries() const;

private:
    void write(const std::string& settings);

    TempDir mDir;
};

}  // namespace testing_support
