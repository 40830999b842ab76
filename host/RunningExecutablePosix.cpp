/*
 * Reads the program's path from /proc/self/exe and derives the bundle folder from it by looking at
 * the three folders above the executable.
 */
#include "host/RunningExecutable.h"

#include "host/PathUtilities.h"

#include <unistd.h>

namespace host {

bool readExecutablePath(std::string& path) {
    char buffer[kExecutablePathBufferSize];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // A result that fills the buffer may have been cut short.
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof buffer)) return false;
    // readlink adds no terminating null, so the length bounds the copy.
    path.assign(buffer, static_cast<size_t>(length));
    return true;
}

std::string mainBundlePath() {
    std::string executable;
    if (!readExecutablePath(executable)) return "";
    resolvePath(executable, executable);

    std::string macosDir = folderOf(executable);
    std::string contentsDir = folderOf(macosDir);
    std::string bundleDir = folderOf(contentsDir);
    // For /x/Foo.app/Contents/MacOS/run the three folders end in MacOS, Contents and Foo.app,
    // which gives /x/Foo.app. A bare ".app" has no name and does not count.
    if (lastComponentOf(macosDir) == "MacOS" && lastComponentOf(contentsDir) == "Contents" &&
        endsWith(lastComponentOf(bundleDir), ".app") && lastComponentOf(bundleDir) != ".app")
        return bundleDir;
    return macosDir;
}

}  // namespace host
