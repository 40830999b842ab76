#pragma once

#include <map>
#include <string>
#include <vector>

#include "testing/TempDir.h"
#include "testing/XvfbServer.h"

namespace testing_support {

// A window description as the desktop module prints it,
// "<kind>\t<key>=<value>...": the kind under "kind", then every field.
inline std::map<std::string, std::string> parseDescription(const std::string& line) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    bool first = true;
    while (start <= line.size()) {
        size_t end = line.find_first_of("\t\n", start);
        if (end == std::string::npos) end = line.size();
        const std::string field = line.substr(start, end - start);
        if (first) {
            fields["kind"] = field;
            first = false;
        } else {
            const size_t equals = field.find('=');
            if (equals != std::string::npos) fields[field.substr(0, equals)] = field.substr(equals + 1);
        }
        if (end == line.size() || line[end] == '\n') break;
        start = end + 1;
    }
    return fields;
}

// The first line of the output that begins with the kind and a tab; "".
inline std::string descriptionLine(const std::string& output, const std::string& kind) {
    const std::string prefix = kind + "\t";
    size_t at = output.rfind("\n" + prefix);
    if (output.rfind(prefix, 0) == 0) at = 0;
    else if (at != std::string::npos) ++at;
    else return "";
    return output.substr(at, output.find('\n', at) - at);
}

// The environment of a program on the test's X server: a home folder of its
// own, the display, and for sanitizer builds the leak reports of GTK and
// the libraries below it set aside (they keep caches to the process's end).
inline std::vector<std::string> desktopEnvironment(const XvfbServer& server, const TempDir& home,
                                                   const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "HOME=" + home.path(),
        "XDG_CACHE_HOME=" + home.path() + "/cache",
        "XDG_CONFIG_HOME=" + home.path() + "/config",
        "LC_ALL=C.UTF-8",
        "DISPLAY=" + server.display(),
        "LSAN_OPTIONS=suppressions=" ORVANTA_TEST_LSAN_GTK_SUPPRESSIONS,
    };
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

}  // namespace testing_support
