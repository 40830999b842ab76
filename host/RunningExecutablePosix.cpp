#include "host/RunningExecutable.h"

#include "host/PathUtilities.h"

#include <unistd.h>

namespace host {

namespace {

// "/a/b/c" -> "/a/b"; "/c" -> "/".
std::string parentOf(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string lastComponentOf(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool readExecutablePath(std::string& path) {
    char buffer[kExecutablePathBufferSize];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // A result that fills the buffer may have been cut short.
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof buffer)) return false;
    path.assign(buffer, static_cast<size_t>(length));
    return true;
}

std::string mainBundlePath() {
    std::string executable;
    if (!readExecutablePath(executable)) return "";
    resolvePath(executable, executable);

    std::string macosDir = parentOf(executable);
    std::string contentsDir = parentOf(macosDir);
    std::string bundleDir = parentOf(contentsDir);
    if (lastComponentOf(macosDir) == "MacOS" && lastComponentOf(contentsDir) == "Contents" &&
        endsWith(lastComponentOf(bundleDir), ".app") && lastComponentOf(bundleDir) != ".app")
        return bundleDir;
    return macosDir;
}

}  // namespace host
