#include "host/MappedFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "testing/TempDir.h"

using testing_support::TempDir;

namespace {

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(MappedFileTest, MapsTheBytesOfARegularFileWithinItsBound) {
    TempDir dir;
    const std::string path = dir.path() + "/file";
    writeFile(path, "mapped bytes");
    host::MappedFile file;
    ASSERT_TRUE(file.open(path, 100)) << file.error();
    EXPECT_EQ("mapped bytes", std::string(file.data(), file.size()));
    EXPECT_FALSE(host::MappedFile().open(path, 11)) << "one byte over the bound";

    writeFile(dir.path() + "/empty", "");
    ASSERT_TRUE(file.open(dir.path() + "/empty", 100));
    EXPECT_EQ(0u, file.size());
}

TEST(MappedFileTest, RefusesALinkAMissingFileAndAFolder) {
    TempDir dir;
    writeFile(dir.path() + "/target", "bytes");
    ASSERT_EQ(0, ::symlink((dir.path() + "/target").c_str(), (dir.path() + "/link").c_str()));
    for (const char* name : {"/link", "/missing", ""}) {
        host::MappedFile file;
        EXPECT_FALSE(file.open(dir.path() + name, 100)) << name;
        EXPECT_FALSE(file.error().empty()) << name;
    }
}

}  // namespace
