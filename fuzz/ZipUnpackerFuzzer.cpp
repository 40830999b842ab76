// The zip unpacker over any archive, into a destination of its own that
// already holds a file and a link to a folder outside it. Input: the
// archive's bytes.
// Checks: the result is true exactly when the line "Unpack successful" was
// logged (a name in the archive cannot make that line);
// nothing appears outside the
// destination and nothing outside changes; the destination holds no link
// but the one that was there. The archive's check (verifyArchive) answers
// without failing. On success, the destination holds what minizip reads
// of the archive, entry by entry in order (names with "\\" read as "/",
// empty and "." components dropped; ".." names and link entries skipped; a
// later entry replacing an earlier one's file): each file with its bytes,
// each folder, and nothing else beside what was there.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzRun.h"
#include "fuzz/MinizipListing.h"
#include "testing/TempDir.h"
#include "util/File.h"
#include "util/LogFile.h"
#include "util/ZipDirectory.h"
#include "util/ZipUnpacker.h"

namespace fs = std::filesystem;

namespace {

// Every path below folder, relative to it, with its kind and content.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().lexically_relative(folder).string();
        if (it->is_symlink()) entries.push_back("link " + name + " -> " + fs::read_symlink(it->path(), error).string());
        else if (it->is_directory()) entries.push_back("folder " + name);
        else entries.push_back("file " + name + ": " + testing_support::readFile(it->path().string()));
    }
    return entries;
}

// What a path of the destination holds after the unpacking: a folder, a
// file with its bytes (none when minizip could not read them), or the link
// that was there.
struct Expected {
    enum class Kind { Folder, File, Link } kind = Kind::Folder;
    std::optional<std::string> data;
};

// The components an entry's name is written at.
std::vector<std::string> componentsOf(const std::string& name) {
    std::vector<std::string> components;
    std::string component;
    for (char c : name + "/") {
        if (c != '/' && c != '\\') {
            component += c;
            continue;
        }
        if (!component.empty() && component != ".") components.push_back(component);
        component.clear();
    }
    return components;
}

bool skipped(const MinizipEntry& entry) {
    if (entry.name.find('\0') != std::string::npos) return true;
    std::string component;
    for (char c : entry.name + "/") {
        if (c != '/' && c != '\\') {
            component += c;
        } else {
            if (component == "..") return true;
            component.clear();
        }
    }
    const bool link = (entry.versionMadeBy >> 8) == 3 && ((entry.externalAttributes >> 16) & 0170000) == 0120000;
    return link;
}

std::string joined(const std::vector<std::string>& components, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i) path += (i == 0 ? "" : "/") + components[i];
    return path;
}

// The destination as the entries leave it, from what was there. A path
// that a later entry turns from a file into a folder or back is left out
// (its prefix's kind is still checked).
std::map<std::string, Expected> expectedDestination(const std::vector<MinizipEntry>& entries) {
    std::map<std::string, Expected> expected;
    expected["installed.txt"] = {Expected::Kind::File, std::string("installed")};
    expected["runtime"] = {Expected::Kind::Link, std::nullopt};
    for (const MinizipEntry& entry : entries) {
        if (skipped(entry)) continue;
        const std::vector<std::string> components = componentsOf(entry.name);
        const bool folder = !entry.name.empty() && entry.name.back() == '/';
        const size_t folders = folder ? components.size() : components.size() - 1;
        for (size_t count = 1; count <= folders; ++count) {
            const std::string path = joined(components, count);
            if (expected.count(path) != 0 && expected[path].kind == Expected::Kind::File)
                FuzzRun::fault("unpacked, though a file lies where " + entry.name + " needs a folder");
            expected[path] = {Expected::Kind::Folder, std::nullopt};
        }
        if (folder) continue;
        const std::string path = joined(components, components.size());
        if (components.empty() || (expected.count(path) != 0 && expected[path].kind != Expected::Kind::File))
            FuzzRun::fault("unpacked, though " + entry.name + " cannot be a file");
        expected[path] = {Expected::Kind::File, entry.data};
    }
    return expected;
}

void checkDestination(const std::string& destination, const std::vector<MinizipEntry>& entries) {
    const std::map<std::string, Expected> expected = expectedDestination(entries);
    std::error_code error;
    for (const auto& [path, what] : expected) {
        const fs::path at = fs::path(destination) / path;
        const fs::file_status status = fs::symlink_status(at, error);
        if (what.kind == Expected::Kind::Link ? !fs::is_symlink(status)
            : what.kind == Expected::Kind::Folder ? !fs::is_directory(status)
                                                 : !fs::is_regular_file(status))
            FuzzRun::fault("unpacked, but " + path + " is not what the archive makes of it");
        if (what.kind == Expected::Kind::File && what.data && testing_support::readFile(at.string()) != *what.data)
            FuzzRun::fault("unpacked, but " + path + " does not hold the entry's bytes");
    }
    for (fs::recursive_directory_iterator it(destination, error), end; !error && it != end; it.increment(error)) {
        const std::string path = it->path().lexically_relative(destination).string();
        if (expected.count(path) == 0) FuzzRun::fault("unpacked, and " + path + " is no entry of the archive");
        if (it->is_symlink()) it.disable_recursion_pending();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    const std::string archive = run.write("archive.zip", std::string(reinterpret_cast<const char*>(data), size));
    const std::string outside = run.file("outside");
    const std::string destination = run.file("destination");
    std::error_code error;
    fs::create_directories(outside + "/runtime", error);
    fs::create_directories(destination, error);
    run.write("outside/secret.txt", "outside");
    run.write("destination/installed.txt", "installed");
    fs::create_directory_symlink(outside, destination + "/runtime", error);
    if (error) FuzzRun::fault("cannot make the destination: " + error.message());
    const std::vector<std::string> outsideBefore = listing(outside);

    {
        LogFile log(run.file("log.txt"), false, false);
        const bool unpacked = ZipUnpacker::unpackFile(File(archive), File(destination), nullptr, log);
        ZipUnpacker::verifyArchive(File(archive), log);
        const std::string logged = testing_support::readFile(run.file("log.txt"));
        const bool successLogged = ("\n" + logged).find("\nUnpack successful\n") != std::string::npos;
        if (unpacked != successLogged)
            FuzzRun::fault(std::string("unpackFile answered ") + (unpacked ? "true" : "false") + ", the log says:\n" + logged);
        if (unpacked) {
            std::optional<std::vector<MinizipEntry>> entries = minizipListing(archive, true);
            // minizip opens no archive of no entries; the directory tells it.
            ZipDirectory directory;
            if (!entries && directory.read(archive) && directory.entries().empty()) entries.emplace();
            if (!entries) FuzzRun::fault("unpacked an archive that minizip cannot list");
            checkDestination(destination, *entries);
        }
    }

    if (listing(outside) != outsideBefore) FuzzRun::fault("something outside the destination changed");
    for (const fs::directory_entry& entry : fs::directory_iterator(run.folder(), error)) {
        const std::string name = entry.path().filename().string();
        if (name != "archive.zip" && name != "outside" && name != "destination" && name != "log.txt")
            FuzzRun::fault("written beside the destination: " + name);
    }
    for (fs::recursive_directory_iterator it(destination, error), end; !error && it != end; it.increment(error)) {
        if (it->is_symlink() && it->path() != fs::path(destination + "/runtime"))
            FuzzRun::fault("a link in the destination: " + it->path().string());
    }
    return 0;
}
