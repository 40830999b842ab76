#pragma once

#include <string>

#include "testing/TempDir.h"

namespace testing_support {

// A file system of a fixed size of its own (a tmpfs mounted on a fresh
// temporary folder), for tests of what happens when a disk fills. Needs
// root; without it, or where mounting is refused, available() is false and
// the test skips. Unmounted and removed with the object.
class SmallDisk {
public:
    explicit SmallDisk(unsigned long long bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool available() const { return mMounted; }
    const std::string& path() const { return mDir.path(); }
    std::string file(const std::string& name) const { return mDir.file(name); }
    unsigned long long size() const { return mBytes; }
    // Bytes in use now.
    unsigned long long used() const;

private:
    TempDir mDir;
    unsigned long long mBytes;
    bool mMounted = false;
};

}  // namespace testing_support
