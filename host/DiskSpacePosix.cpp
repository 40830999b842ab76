/*
 * Answers how much space is left through statvfs or fstatvfs, with one shared calculation; a
 * failed call gives an empty result.
 */
#include "host/DiskSpace.h"

#include <sys/statvfs.h>

namespace host {

namespace {

unsigned long long available(const struct statvfs& info) {
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000. Both are widened
    // before the product is formed.
    return static_cast<unsigned long long>(info.f_bavail) *
           static_cast<unsigned long long>(info.f_frsize);
}

}  // namespace

std::optional<unsigned long long> freeBytes(const std::string& path) {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) return std::nullopt;
    return available(info);
}

std::optional<unsigned long long> freeBytesOf(int fd) {
    struct statvfs info {};
    if (fstatvfs(fd, &info) != 0) return std::nullopt;
    return available(info);
}

}  // namespace host
