/*
 * Creates file-system entries that a careless reader would follow, block on or read without end,
 * and names them for messages. The list and both switches cover the same kinds, so a new kind
 * belongs in all three.
 */
#include "testing/HostileEntries.h"

#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

const std::vector<Hostile>& allHostileEntries() {
    // Written out by hand because an enum cannot be walked; loops over this list miss a kind left
    // out here.
    static const std::vector<Hostile> kinds = {Hostile::LinkToOutside, Hostile::LinkToDevZero,
                                               Hostile::DanglingLink, Hostile::Fifo,
                                               Hostile::HardLinkToOutside};
    return kinds;
}

const char* describe(Hostile kind) {
    switch (kind) {
    case Hostile::LinkToOutside: return "a link to an outside file";
    case Hostile::LinkToDevZero: return "a link to /dev/zero";
    case Hostile::DanglingLink: return "a dangling link";
    case Hostile::Fifo: return "a FIFO";
    case Hostile::HardLinkToOutside: return "a hard link to an outside file";
    }
    return "?";
}

bool makeHostileEntry(Hostile kind, const std::string& path, const std::string& outside) {
    switch (kind) {
    case Hostile::LinkToOutside: return ::symlink(outside.c_str(), path.c_str()) == 0;
    case Hostile::LinkToDevZero: return ::symlink("/dev/zero", path.c_str()) == 0;
    case Hostile::DanglingLink: return ::symlink((outside + ".missing").c_str(), path.c_str()) == 0;
    case Hostile::Fifo: return ::mkfifo(path.c_str(), 0600) == 0;
    // link works only within one file system, so path and outside must share one.
    case Hostile::HardLinkToOutside: return ::link(outside.c_str(), path.c_str()) == 0;
    }
    return false;
}

}  // namespace testing_support
