/*
 * Each mode is composed as one complete keyfile text and handed to write(), and environment()
 * points a process at the folder where that text lies.
 */
#include "testing/DesktopProxySettings.h"

#include <filesystem>

namespace testing_support {

DesktopProxySettings::DesktopProxySettings() { write("[system/proxy]\nmode='none'\n"); }

void DesktopProxySettings::manual(const std::string& host, int port) {
    // The desktop's default bypass list names loopback; these settings name
    // none, so that loopback servers stand for the internet.
    const std::string server = "host='" + host + "'\nport=" + std::to_string(port) + "\n";
    write("[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n[system/proxy/https]\n" + server +
          "\n[system/proxy/http]\n" + server);
}

void DesktopProxySettings::autoConfiguration(const std::string& url) {
    write("[system/proxy]\nmode='auto'\nautoconfig-url='" + url + "'\nignore-hosts=@as []\n");
}

std::vector<std::pair<std::string, std::string>> DesktopProxySettings::environment() const {
    return {{"DESKTOP_SESSION", "gnome"}, {"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", mDir.path()}};
}

std::vector<std::string> DesktopProxySettings::environmentEntries() const {
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment()) entries.push_back(name + "=" + value);
    return entries;
}

void DesktopProxySettings::write(const std::string& settings) {
    // The keyfile backend looks for this path below XDG_CONFIG_HOME, so it must agree with
    // environment(). Folders that already exist are no error.
    std::filesystem::create_directories(mDir.path() + "/glib-2.0/settings");
    writeFile(mDir.path() + "/glib-2.0/settings/keyfile", settings);
}

}  // namespace testing_support
