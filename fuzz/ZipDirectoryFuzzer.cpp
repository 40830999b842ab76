// The central directory of a zip archive, read before anything is
// unpacked. Input: the archive's bytes.
// Checks: a refusal says why; an accepted directory lies inside the file
// and reads the same twice.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzRun.h"
#include "util/ZipDirectory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    const std::string archive = run.write("archive.zip", std::string(reinterpret_cast<const char*>(data), size));
    ZipDirectory directory;
    const bool read = directory.read(archive);
    if (!read && directory.error().empty()) FuzzRun::fault("a refused directory without a reason");
    if (read) {
        for (const ZipDirectory::Entry& entry : directory.entries())
            if (entry.localHeaderOffset >= size) FuzzRun::fault("an entry's header lies outside the file: " + entry.name);
    }
    ZipDirectory again;
    if (again.read(archive) != read || again.entries().size() != directory.entries().size() ||
        again.error() != directory.error())
        FuzzRun::fault("the same directory read twice differently");
    return 0;
}
