#include "host/SealedMemoryFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "host/ProcessFiles.h"

// Once sealed, neither this object, nor a descriptor opened again by its
// path, nor a shared writable mapping can change it; a private mapping (as
// a runtime maps an archive) still works and reads the bytes.
TEST(SealedMemoryFileTest, SealedItCannotChange) {
    host::SealedMemoryFile file = host::SealedMemoryFile::create("test");
    ASSERT_TRUE(file.isOpen());
    const std::string bytes(10000, 'b');
    ASSERT_TRUE(file.write(bytes.data(), bytes.size()));
    ASSERT_TRUE(file.seal());
    EXPECT_FALSE(file.write("x", 1));

    const std::string path = host::descriptorPath(file.descriptor());
    const int again = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(again, 0);
    EXPECT_EQ(-1, ::pwrite(again, "x", 1, 0));
    EXPECT_NE(0, ::ftruncate(again, 10));
    EXPECT_NE(0, ::ftruncate(again, 20000));
    EXPECT_EQ(MAP_FAILED, ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, again, 0));
    void* privateMap = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE, again, 0);
    ASSERT_NE(MAP_FAILED, privateMap);
    EXPECT_EQ(bytes, std::string(static_cast<const char*>(privateMap), bytes.size()));
    ::munmap(privateMap, bytes.size());
    ::close(again);

    host::SealedMemoryFile moved = std::move(file);
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(moved.sealed());
}
