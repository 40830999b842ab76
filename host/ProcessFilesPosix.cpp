/*
 * Answers which file a descriptor refers to and whether that file is mapped into this process, by
 * way of /proc/self and fstat. A file is known by its device and inode pair, so renaming or
 * unlinking it does not change the answer.
 */
#include "host/ProcessFiles.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace host {

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool identityOfDescriptor(int fd, FileIdentity& identity) {
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) return false;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    return true;
}

bool isMappedInProcess(const FileIdentity& identity) {
    // Each line: address range, permissions, offset, device (major:minor,
    // hexadecimal), inode (decimal), then the path.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device;
        unsigned long long inode = 0;
        // Inode 0 marks memory with no file behind it, such as the stack.
        if (!(fields >> range >> permissions >> offset >> device >> inode) || inode == 0) continue;
        size_t colon = device.find(':');
        if (colon == std::string::npos) continue;
        unsigned long major = std::strtoul(device.substr(0, colon).c_str(), nullptr, 16);
        unsigned long minor = std::strtoul(device.substr(colon + 1).c_str(), nullptr, 16);
        // A device field of "08:01" gives major 8 and minor 1; makedev packs them into the form
        // st_dev has.
        if (inode == identity.inode && makedev(major, minor) == identity.device) return true;
    }
    return false;
}

}  // namespace host
