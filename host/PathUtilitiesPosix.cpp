/*
 * Implements the path operations, most of them on the text alone. standardizePath splits a path
 * into components, folds them one by one and joins them again; for a ".." in an absolute path it
 * asks resolvePath, so its answer can depend on what is on disk. expandTildeInPath depends on
 * homeFolder in the same way.
 */
#include "host/PathUtilities.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

// The non-empty components of a path, "." dropped.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> result;
    std::istringstream input(path);
    std::string piece;
    while (std::getline(input, piece, '/'))
        if (!piece.empty() && piece != ".") result.push_back(piece);
    return result;
}

std::string joinAbsolute(const std::vector<std::string>& parts) {
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    return result.empty() ? "/" : result;
}

}  // namespace

std::string homeFolder() {
    // A relative HOME would name another folder in every current
    // directory: only an absolute one counts.
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    // sysconf gives -1 when there is no fixed limit.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    // A user without an entry also gives 0, with found left null. pw_dir points into buffer, so it
    // is copied into the returned string before buffer goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr)
        return found->pw_dir;
    return std::string();
}

std::string expandTildeInPath(const std::string& path) {
    if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) return path;
    std::string home = homeFolder();
    if (home.empty()) return path;
    // The "/" after the tilde is kept: "~/x" with the home "/home/u" gives "/home/u/x".
    return home + path.substr(1);
}

std::string standardizePath(const std::string& path) {
    if (path.empty()) return path;
    const bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    for (const std::string& part : components(path)) {
        if (part != "..") {
            parts.push_back(part);
        } else if (!absolute) {
            parts.push_back(part);
        } else if (!parts.empty()) {
            // The parent of what precedes, as the file system sees it.
            std::string resolved;
            // With /b/link leading to /b/real/inner, "/b/link/../x" turns {b, link} into {b, real,
            // inner}; the pop leaves {b, real} and the result is /b/real/x. Where nothing exists,
            // the last written component is dropped instead.
            if (resolvePath(joinAbsolute(parts), resolved)) parts = components(resolved);
            // A link to "/" resolves to no components, and pop_back on an empty vector is
            // undefined.
            if (!parts.empty()) parts.pop_back();
        }
    }
    if (absolute) return joinAbsolute(parts);
    if (parts.empty()) return ".";
    std::string result = parts.front();
    for (size_t i = 1; i < parts.size(); ++i) result += "/" + parts[i];
    return result;
}

std::string appendPathComponent(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastComponentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWith(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool resolvePath(const std::string& path, std::string& resolved) {
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> result(realpath(path.c_str(), nullptr), &std::free);
    if (!result) return false;
    resolved = result.get();
    return true;
}

}  // namespace host
