#include "host/CommandStatus.h"

#include <chrono>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "host/ChildProcess.h"

namespace host {

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string findExecutableInPath(const std::string& name) {
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : "";
    const char* path = std::getenv("PATH");
    if (path == nullptr) return "";
    const std::string folders = path;
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        // An empty entry would mean the current folder: never searched.
        if (!folder.empty() && folder[0] == '/') {
            const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
            if (isExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return "";
}

std::optional<int> runForStatus(const std::string& path, const std::vector<std::string>& arguments) {
    // A helper command that does not end is given up, never waited on.
    static constexpr std::chrono::seconds kLimit{30};
    const std::vector<std::string> rest(arguments.empty() ? arguments.end() : arguments.begin() + 1, arguments.end());
    int exitCode = -1;
    ChildProcessError error;
    if (!runChildProcess(path, rest, kLimit, exitCode, error) || exitCode < 0) return std::nullopt;
    return exitCode;
}

}  // namespace host
