// The class-data archive's files in the data folder and the runtime's
// release file it is named from (ClassDataArchive), as a crash, another
// launcher or a stranger may leave them. Input: the release file's text (up
// to a line "--"), then a file for each piece the input gives: a byte of its
// kind (an archive named for its bytes, one whose name says another size or
// checksum, bytes at the temporary name, another jar's archive, a link to a
// file outside, a folder, a file of another name) and its bytes.
// Checks: the runtime's version is made of file-name characters; a start
// with a version of 13 or later settles the folder so that at most one of
// its archives is left, whole (the size and CRC-32 its name says, the
// archive's first word), files of other names and everything outside
// untouched, no link left at an archive's name; the machine is handed a
// descriptor, never a path in the data folder.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FuzzRun.h"
#include "main/ClassDataArchive.h"
#include "testing/TempDir.h"
#include "util/Crc32.h"

namespace fs = std::filesystem;

namespace {

const char kJar[] = "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
const char kOtherJar[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
// The dynamic archive's first word, 0xf00baba8, little-endian.
const char kMagic[] = "\xa8\xab\x0b\xf0";

std::string crcText(const std::string& bytes) {
    Crc32 crc;
    crc.update(bytes.data(), bytes.size());
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc.value()));
    return text;
}

bool fileNameCharacters(const std::string& text) {
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
              c == '_' || c == '-'))
            return false;
    return true;
}

// Whether the file at path is a whole archive: the size and CRC-32 its
// name's end says, the archive's first word.
bool whole(const fs::path& path) {
    const std::string name = path.filename().string();
    const size_t crcAt = name.size() - 12, sizeEnd = name.rfind('-', crcAt - 1);
    const size_t sizeAt = name.rfind('-', sizeEnd - 1) + 1;
    const std::string bytes = testing_support::readFile(path.string());
    return std::to_string(bytes.size()) == name.substr(sizeAt, sizeEnd - sizeAt) &&
           crcText(bytes) == name.substr(crcAt, 8) && bytes.compare(0, 4, kMagic, 4) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    FuzzedDataProvider input(data, size);
    std::string release;
    for (std::string line; input.remaining_bytes() > 0 && (line = input.ConsumeRandomLengthString(128)) != "--";)
        release += line + "\n";
    const std::string home = run.file("runtime");
    const std::string folder = run.file("data");
    for (const std::string& made : {home, home + "/lib", home + "/lib/server", folder})
        if (mkdir(made.c_str(), 0755) != 0) FuzzRun::fault("cannot make " + made);
    run.write("runtime/release", release);
    run.write("runtime/lib/server/classes.jsa", "base");
    const std::string outside = run.write("outside.jsa", std::string(kMagic, 4) + "outside");

    int major = 0;
    const std::string version = ClassDataArchive::runtimeVersion(home, major);
    if (!fileNameCharacters(version)) FuzzRun::fault("a runtime version that is no file name's: " + version);
    const std::string stem = std::string("classdata-") + kJar + "-" + version;

    for (int count = 0; input.remaining_bytes() > 0 && count < 5; ++count) {
        const int kind = input.ConsumeIntegralInRange(0, 7);
        const std::string bytes = (input.ConsumeBool() ? std::string(kMagic, 4) : "") + input.ConsumeRandomLengthString(256);
        const std::string sized = std::to_string(bytes.size() + (kind == 1 ? 1 : 0));
        const std::string named = stem + "-" + sized + "-" + (kind == 2 ? "0000000g" : crcText(bytes)) + ".jsa";
        const std::string name = kind <= 2 ? named
                                 : kind == 3 ? stem + ".jsa.tmp"
                                 : kind == 4 ? std::string("classdata-") + kOtherJar + "-" + version + "-" +
                                                   std::to_string(bytes.size()) + "-" + crcText(bytes) + ".jsa"
                                 : kind == 7 ? "keep-" + std::to_string(count) + ".txt"
                                             : named;
        const std::string path = folder + "/" + name;
        std::error_code error;
        if (fs::exists(fs::symlink_status(path, error))) continue;
        if (kind == 5) {
            if (symlink(outside.c_str(), path.c_str()) != 0) FuzzRun::fault("cannot plant a link");
        } else if (kind == 6) {
            if (mkdir(path.c_str(), 0755) != 0) FuzzRun::fault("cannot make a folder at " + name);
        } else {
            testing_support::writeFile(path, bytes);
        }
    }
    std::vector<std::pair<std::string, std::string>> others;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        if (entry.path().filename().string().rfind("classdata-", 0) != 0)
            others.emplace_back(entry.path().string(), testing_support::readFile(entry.path().string()));

    std::vector<std::string> lines;
    {
        ClassDataArchive archive(folder, kJar, home, home + "/lib/server/libjvm.so");
        const std::vector<std::string> options = archive.prepare(lines);
        for (const std::string& option : options)
            if (option.find(folder) != std::string::npos || option.find(run.folder()) != std::string::npos)
                FuzzRun::fault("the machine is handed a path: " + option);
        if (major >= 13 && !version.empty() && options.empty())
            FuzzRun::fault("a runtime that writes archives gets no options");
    }

    if (testing_support::readFile(outside) != std::string(kMagic, 4) + "outside")
        FuzzRun::fault("the file outside changed");
    for (const auto& [path, bytes] : others)
        if (testing_support::readFile(path) != bytes) FuzzRun::fault("a file of another name changed: " + path);
    if (major < 13 || version.empty()) return 0;
    size_t archives = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("classdata-", 0) != 0 || name.size() < 4 || name.compare(name.size() - 4, 4, ".jsa") != 0)
            continue;
        ++archives;
        if (entry.is_symlink() || !entry.is_regular_file()) FuzzRun::fault("a link or folder left at " + name);
        if (name.rfind(stem + "-", 0) != 0 || !whole(entry.path())) FuzzRun::fault("an archive left that is not whole: " + name);
    }
    if (archives > 1) FuzzRun::fault(std::to_string(archives) + " archives left");
    return 0;
}
