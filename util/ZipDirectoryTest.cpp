/*
 * Writes small archives into a temporary folder and compares what ZipDirectory::read() reports
 * with what went into them. One test varies the form in which sizes are stored, one puts bytes in
 * front of an archive, and one overwrites single fields of a good archive and expects the exact
 * error text. That last test also covers paths that are missing or not regular files.
 */
#include "util/ZipDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "testing/ArchiveBuilders.h"
#include "testing/TempDir.h"

namespace {

using testing_support::TempDir;
using testing_support::readFile;
using testing_support::writeFile;

TEST(ZipDirectoryTest, SizesComeFromTheZip64FieldWhereTheArchiveKeepsThem) {
    TempDir dir;
    const std::string large = testing_support::compressibleBytes(300 * 1024, 4);
    ASSERT_TRUE(writeFile(dir.file("large.bin"), large));
    ASSERT_TRUE(writeFile(dir.file("small.txt"), "small"));
    struct Case {
        const char* name;
        testing_support::PythonZipForm form;
        bool zip64Fields;  // of the large entry
    };
    // The rows whose last form flag is set expect the large entry's sizes to come from the zip64
    // field. The reported size must be the same in every row.
    const Case cases[] = {
        {"plain", {}, false},
        {"streamed", {true, true, false, false}, false},
        {"zip64-sizes", {false, true, false, true}, true},
        {"streamed-zip64-sizes", {true, true, true, true}, true},
    };
    for (const Case& c : cases) {
        const std::string archive = dir.file(std::string(c.name) + ".zip");
        ASSERT_TRUE(testing_support::zipWithPython(dir.path(), archive, {"large.bin", "small.txt"},
                                                   c.form))
            << c.name;
        ZipDirectory directory;
        ASSERT_TRUE(directory.read(archive)) << c.name << ": " << directory.error();
        ASSERT_EQ(2u, directory.entries().size()) << c.name;
        const ZipDirectory::Entry& entry = directory.entries()[0];
        EXPECT_EQ("large.bin", entry.name) << c.name;
        // Were the extra field not applied, a size kept there would come out as the all-ones value
        // 4294967295.
        EXPECT_EQ(large.size(), entry.uncompressedSize) << c.name;
        EXPECT_EQ(c.zip64Fields, entry.usesZip64Fields) << c.name;
        EXPECT_EQ(0u, entry.localHeaderOffset) << c.name;
        EXPECT_EQ(5u, directory.entries()[1].uncompressedSize) << c.name;
        // The second local header lies behind the first one and its data, so its offset must
        // exceed the first entry's compressed size.
        EXPECT_GT(directory.entries()[1].localHeaderOffset, entry.compressedSize) << c.name;
    }
}

TEST(ZipDirectoryTest, BytesBeforeTheArchiveShiftItsOffsets) {
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    ASSERT_TRUE(testing_support::writeZip(archive, {{"a.txt", "a"}, {"b.txt", "b"}}));
    ZipDirectory plain;
    ASSERT_TRUE(plain.read(archive)) << plain.error();
    const std::string stub(1000, '#');
    // The offsets inside the archive stay as they were written, so the reader has to find the 1000
    // bytes by itself.
    ASSERT_TRUE(writeFile(archive, stub + readFile(archive)));
    ZipDirectory shifted;
    // A wrong shift would already fail here, since read() looks for a local header at every
    // shifted offset.
    ASSERT_TRUE(shifted.read(archive)) << shifted.error();
    ASSERT_EQ(2u, shifted.entries().size());
    EXPECT_EQ(plain.entries()[1].localHeaderOffset + stub.size(),
              shifted.entries()[1].localHeaderOffset);
}

TEST(ZipDirectoryTest, DamagedDirectoriesAreRefused) {
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    ASSERT_TRUE(testing_support::writeZip(archive, {{"a.txt", "a"}, {"b.txt", "b"}}));
    const std::string good = readFile(archive);
    // Holds because the archive is expected to have no comment: the end record is then its last 22
    // bytes.
    const size_t endRecord = good.size() - 22;
    const size_t directoryOffset = good.find("PK\x01\x02");
    ASSERT_NE(std::string::npos, directoryOffset);

    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    // Overwrites as many bytes as it is given, so the length and all other positions stay the
    // same.
    auto patched = [&good](size_t at, const std::string& with) {
        std::string bytes = good;
        bytes.replace(at, with.size(), with);
        return bytes;
    };
    // Position 12 of the end record is the directory size, position 42 of a central header the
    // local header offset. The bytes ff ff 00 00 read as 65535, more than this archive holds; the
    // explicit length 4 keeps the zero bytes in the string. A directory size that is 10 too small
    // gives a shift of 10, so parse() starts 10 bytes into the first header and finds no
    // signature.
    const Case cases[] = {
        {"no-end-record", good.substr(0, endRecord), "no end record"},
        {"empty-file", "", "no end record"},
        // The directory's first header overwritten.
        {"not-a-header", patched(directoryOffset, "XXXX"), "damaged central directory"},
        // The directory size claims more than lies before the end record.
        {"directory-too-large", patched(endRecord + 12, std::string("\xff\xff\x00\x00", 4)),
         "central directory outside the file"},
        // A directory size that ends within the second header.
        {"directory-cut", patched(endRecord + 12, std::string(1, static_cast<char>(
                                                     static_cast<unsigned char>(good[endRecord + 12]) - 10))),
         "damaged central directory"},
        // An entry whose local header lies past the directory.
        {"entry-outside", patched(directoryOffset + 42, std::string("\xff\xff\x00\x00", 4)),
         "entry outside the file: a.txt"},
        // Offsets inside the file where no local header starts: within the
        // first entry's, and at the directory itself.
        {"no-local-header", patched(directoryOffset + 42, std::string("\x01\x00\x00\x00", 4)),
         "no local header for a.txt"},
        {"offset-of-the-directory",
         patched(directoryOffset + 42, std::string{static_cast<char>(directoryOffset & 0xff),
                                                   static_cast<char>((directoryOffset >> 8) & 0xff), 0, 0}),
         "no local header for a.txt"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFile(archive, c.bytes));
        ZipDirectory directory;
        EXPECT_FALSE(directory.read(archive)) << c.name;
        // The whole message is compared, so rewording one in ZipDirectory.cpp means changing it
        // here too.
        EXPECT_EQ(c.error, directory.error()) << c.name;
        // Matters most for the local header cases, which fail after both entries were already
        // collected.
        EXPECT_TRUE(directory.entries().empty()) << c.name;
    }
    ZipDirectory missing;
    EXPECT_FALSE(missing.read(dir.file("missing.zip")));
    EXPECT_EQ("cannot be opened", missing.error());
    // The zip reader would wait on a FIFO and read a link to /dev/zero
    // without end: neither is opened.
    ASSERT_EQ(0, ::mkfifo(dir.file("fifo.zip").c_str(), 0600));
    ASSERT_EQ(0, ::symlink("/dev/zero", dir.file("zero.zip").c_str()));
    // The text after "is " comes from host::describe(), so these expectations depend on its
    // wording.
    const std::pair<const char*, const char*> refused[] = {{"fifo.zip", "is not a regular file"},
                                                           {"zero.zip", "is a symbolic link"}};
    for (const auto& [name, error] : refused) {
        ZipDirectory directory;
        EXPECT_FALSE(directory.read(dir.file(name))) << name;
        EXPECT_EQ(error, directory.error()) << name;
    }
}

}  // namespace
