// The zip unpacker over any archive, into a destination of its own that
// already holds a file and a link to a folder outside it. Input: the
// archive's bytes.
// Checks: the result is true exactly when the line "Unpack successful" was
// logged (a name in the archive cannot make that line);
// nothing appears outside the
// destination and nothing outside changes; the destination holds no link
// but the one that was there. The archive's check (verifyArchive) answers
// without failing.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FuzzRun.h"
#include "testing/TempDir.h"
#include "util/File.h"
#include "util/LogFile.h"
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
