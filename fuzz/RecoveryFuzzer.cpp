// The start-up recovery over any tree a crash, a torn write or a stranger
// may leave in a bundle, built from the input in a folder of its own beside
// a folder "outside" that holds a file.
// Input: lines, each one of
//   d PATH            a folder (and its parents)
//   f PATH|TEXT       a file holding TEXT, in which "\n" is a line feed and
//                     $new / $old the SHA-1 of the texts "new" / "old", and
//                     $dev / $ino the device and inode of .update/Contents
//                     (else Contents) as it is then
//   l PATH|TARGET     a symbolic link to TARGET: @outside (the outside
//                     folder), @secret (the file in it) or a relative path
//                     without ".."
// PATH is relative to the bundle (Orvanta.app) and has no ".."; other lines
// are ignored.
// Checks: nothing outside the bundle changes or appears; a second recovery
// changes nothing (recovery is idempotent).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/FuzzRun.h"
#include "host/DurableFiles.h"
#include "platform/Installation.h"
#include "testing/TempDir.h"
#include "util/LogFile.h"
#include "util/SHA1.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxLines = 64;

bool relativeWithoutDotDot(const std::string& path) {
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos) return false;
    for (const fs::path& component : fs::path(path))
        if (component == "..") return false;
    return true;
}

std::string sha1Of(const std::string& text) {
    SHA1 checksum;
    checksum.update(text);
    return checksum.final();
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string fileText(std::string text, const std::string& bundle) {
    replaceAll(text, "\\n", "\n");
    replaceAll(text, "$new", sha1Of("new"));
    replaceAll(text, "$old", sha1Of("old"));
    host::FileIdentity identity;
    if (!host::identityOf(bundle + "/.update/Contents", identity)) host::identityOf(bundle + "/Contents", identity);
    replaceAll(text, "$dev", std::to_string(identity.device));
    replaceAll(text, "$ino", std::to_string(identity.inode));
    return text;
}

void build(const std::string& input, const std::string& bundle, const std::string& outside) {
    std::istringstream lines(input);
    std::string line;
    std::error_code error;
    for (size_t count = 0; count < kMaxLines && std::getline(lines, line); ++count) {
        if (line.size() < 3 || line[1] != ' ') continue;
        const size_t bar = line.find('|', 2);
        const std::string path = line.substr(2, bar == std::string::npos ? std::string::npos : bar - 2);
        const std::string rest = bar == std::string::npos ? "" : line.substr(bar + 1);
        if (!relativeWithoutDotDot(path)) continue;
        const fs::path place = fs::path(bundle) / path;
        fs::create_directories(place.parent_path(), error);
        if (line[0] == 'd') {
            fs::create_directories(place, error);
        } else if (line[0] == 'f') {
            testing_support::writeFile(place.string(), fileText(rest, bundle));
        } else if (line[0] == 'l') {
            std::string target = rest == "@outside" ? outside : rest == "@secret" ? outside + "/secret.txt" : rest;
            if (target == rest && !relativeWithoutDotDot(target)) continue;
            fs::create_symlink(target, place, error);
        }
    }
}

// Every path below folder with its kind, mode and content, links not
// followed, in the order of the names.
std::string snapshot(const std::string& folder) {
    std::vector<std::string> lines;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        struct stat status;
        if (lstat(it->path().c_str(), &status) != 0) continue;
        std::string line = it->path().lexically_relative(folder).string() + " " + std::to_string(status.st_mode) + " ";
        if (S_ISLNK(status.st_mode)) line += fs::read_symlink(it->path(), error).string();
        else if (S_ISREG(status.st_mode)) line += testing_support::readFile(it->path().string());
        lines.push_back(line + "\n");
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    const std::string bundle = run.file("Orvanta.app");
    const std::string outside = run.file("outside");
    std::error_code error;
    fs::create_directories(bundle, error);
    fs::create_directories(outside + "/17/bin", error);
    run.write("outside/secret.txt", "outside");
    run.write("outside/17/bin/java", "not ours");
    chmod(run.file("outside/secret.txt").c_str(), 0600);
    chmod(run.file("outside/17/bin/java").c_str(), 0600);
    build(std::string(reinterpret_cast<const char*>(data), size), bundle, outside);
    const std::string outsideBefore = snapshot(outside);

    LogFile log(run.file("log.txt"), false, false);
    Installation installation(log);
    installation.recover(bundle + "/Contents");
    const std::string afterFirst = snapshot(bundle);
    installation.recover(bundle + "/Contents");
    const std::string afterSecond = snapshot(bundle);

    if (snapshot(outside) != outsideBefore) FuzzRun::fault("recovery changed something outside the bundle");
    for (const fs::directory_entry& entry : fs::directory_iterator(run.folder(), error)) {
        const std::string name = entry.path().filename().string();
        if (name != "Orvanta.app" && name != "outside" && name != "log.txt")
            FuzzRun::fault("recovery wrote beside the bundle: " + name);
    }
    if (afterSecond != afterFirst)
        FuzzRun::fault("a second recovery changed the bundle:\n--- after the first\n" + afterFirst +
                       "--- after the second\n" + afterSecond);
    return 0;
}
