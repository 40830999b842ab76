/*
 * Mounts a size-limited tmpfs over a temporary folder and reports its usage.
 */
#include "testing/SmallDisk.h"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace testing_support {

SmallDisk::SmallDisk(unsigned long long bytes) : mBytes(bytes) {
    if (geteuid() != 0) return;
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mMounted = mount("tmpfs", mDir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH lets the unmount succeed while files are still open; it must precede mDir's
    // destructor, which removes the folder.
    if (mMounted) umount2(mDir.path().c_str(), MNT_DETACH);
}

unsigned long long SmallDisk::used() const {
    struct statvfs info {};
    if (statvfs(mDir.path().c_str(), &info) != 0) return 0;
    // Blocks count in f_frsize units: 10 total, 7 free, 4096 each gives 12288.
    return static_cast<unsigned long long>(info.f_blocks - info.f_bfree) * info.f_frsize;
}

}  // namespace testing_support
