#include "testing/BundleTreeRelease.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "delta/FilePatchWriter.h"
#include "util/Digest.h"

namespace testing_support {

namespace {

namespace fs = std::filesystem;

std::string modeText(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "0644";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(info.st_mode & 0755));
    return text;
}

// The previous release's file for a listed path.
std::string previousPath(const std::string& path, const std::map<std::string, std::string>& previousPaths) {
    for (const auto& [start, previous] : previousPaths)
        if (path.compare(0, start.size(), start) == 0) return previous + path.substr(start.size());
    return path;
}

}  // namespace

std::string sha256OfFile(const std::string& path) {
    return Digest::ofFile(Digest::Kind::SHA256, path);
}

bool writeTreeRelease(const std::string& previousBundle, const std::string& newBundle,
                      const std::map<std::string, std::string>& previousPaths, const std::set<std::string>& localFiles,
                      const std::string& folder, const std::string& urlBase, TreeRelease& release) {
    release = TreeRelease();
    std::error_code error;
    fs::create_directories(folder, error);
    std::vector<std::string> paths;
    for (fs::recursive_directory_iterator it(newBundle + "/Contents", error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file() && !it->is_symlink())
            paths.push_back(fs::relative(it->path(), newBundle).string());
    if (error) {
        release.problem = newBundle + ": " + error.message();
        return false;
    }
    for (const std::string& local : localFiles) paths.push_back(local);
    release.tree = "[";
    for (const std::string& path : paths) {
        const std::string file = newBundle + "/" + path;
        if (release.tree.size() > 1) release.tree += ",\n";
        if (localFiles.count(path) != 0) {
            release.tree += R"({"path": ")" + path + R"(", "size": 0, "mode": "0644", "sha256": ")" +
                            std::string(64, '0') + R"(", "local": "cds"})";
            continue;
        }
        const std::string sha256 = sha256OfFile(file);
        release.tree += R"({"path": ")" + path + R"(", "size": )" + std::to_string(fs::file_size(file)) +
                        R"(, "mode": ")" + modeText(file) + R"(", "sha256": ")" + sha256 + "\"";
        const std::string previous = previousBundle + "/" + previousPath(path, previousPaths);
        const std::string previousSha256 = fs::is_regular_file(previous) ? sha256OfFile(previous) : "";
        if (previousSha256 != sha256) {
            const bool patch = !previousSha256.empty();
            const FilePatchFormat::Method method =
                patch ? FilePatchFormat::Method::ZstdRef : FilePatchFormat::Method::Zstd;
            const std::string written = folder + "/written";
            FilePatchWriter::Result result;
            std::string problem;
            if (!FilePatchWriter::write(method, previous, file, written, result, problem)) {
                release.problem = path + ": " + problem;
                return false;
            }
            fs::rename(written, folder + "/" + result.patchSha256, error);
            if (error) {
                release.problem = written + ": " + error.message();
                return false;
            }
            const std::string source = R"("method": ")" + std::string(FilePatchFormat::nameOf(method)) +
                                       R"(", "url": ")" + urlBase + "/" + result.patchSha256 + R"(", "size": )" +
                                       std::to_string(result.patchSize) + R"(, "sha256": ")" + result.patchSha256 +
                                       "\"";
            release.tree += patch ? R"(, "patches": [{"from": ")" + previousSha256 + "\", " + source + "}]"
                                  : ", \"whole\": {" + source + "}";
            release.fetched[path] = result.patchSha256;
            release.fetchedBytes += result.patchSize;
        }
        release.tree += "}";
    }
    release.tree += "]";
    return true;
}

}  // namespace testing_support
