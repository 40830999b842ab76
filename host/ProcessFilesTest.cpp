/*
 * Checks that an open descriptor stays tied to its file after the name is reused, and that only a
 * mapping, not an open descriptor, counts as mapped. Both tests take a file's identity from the
 * descriptor.
 */
#include "host/ProcessFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "host/SafeFile.h"
#include "testing/TempDir.h"

namespace {

using testing_support::TempDir;

TEST(ProcessFilesTest, DescriptorPathOpensTheOpenFileNotItsNameNow) {
    TempDir dir;
    testing_support::writeFile(dir.file("a"), "first");
    host::SafeFile file = host::SafeFile::open(dir.file("a"), host::SafeFile::Mode::Read);
    ASSERT_TRUE(file.isOpen());
    // The name now holds another file; the descriptor's path still opens the first.
    ASSERT_EQ(0, ::unlink(dir.file("a").c_str()));
    testing_support::writeFile(dir.file("a"), "second");
    EXPECT_EQ("first", testing_support::readFile(host::descriptorPath(file.descriptor())));

    host::FileIdentity opened, named;
    ASSERT_TRUE(host::identityOfDescriptor(file.descriptor(), opened));
    ASSERT_TRUE(host::identityOf(dir.file("a"), named));
    // The open descriptor keeps the unlinked inode in use, so the second file cannot be given the
    // same number.
    EXPECT_FALSE(opened == named);
    EXPECT_FALSE(host::identityOfDescriptor(-1, opened));
}

TEST(ProcessFilesTest, TellsAMappedFileFromAnOpenOne) {
    TempDir dir;
    testing_support::writeFile(dir.file("mapped"), std::string(8192, 'm'));
    host::SafeFile file = host::SafeFile::open(dir.file("mapped"), host::SafeFile::Mode::Read);
    host::FileIdentity identity;
    ASSERT_TRUE(host::identityOfDescriptor(file.descriptor(), identity));
    EXPECT_FALSE(host::isMappedInProcess(identity));

    // Maps from offset 4096 of the 8192 bytes, so the match must rest on device and inode,
    // whatever the offset.
    void* pages = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, file.descriptor(), 4096);
    ASSERT_NE(MAP_FAILED, pages);
    EXPECT_TRUE(host::isMappedInProcess(identity));
    ::munmap(pages, 4096);
    // The descriptor is still open here; only the mapping has gone.
    EXPECT_FALSE(host::isMappedInProcess(identity));
}

}  // namespace
