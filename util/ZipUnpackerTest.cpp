#include "util/ZipUnpacker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/ArchiveBuilders.h"
#include "testing/TempDir.h"
#include "util/File.h"
#include "util/LogFile.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::ZipEntry;
using testing_support::readFile;
using testing_support::writeFile;

using Lines = std::vector<std::string>;

// Every path below root, relative, directories with a trailing "/".
std::set<std::string> tree(const std::string& root) {
    std::set<std::string> paths;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        std::string path = fs::relative(it->path(), root).string();
        paths.insert(it->is_directory() ? path + "/" : path);
    }
    return paths;
}

class ZipUnpackerTest : public ::testing::Test {
protected:
    ZipUnpackerTest() : source(dir.file("source")), destination(dir.file("destination")) {
        fs::create_directory(source);
    }

    // Unpacks with a fresh log; returns its lines.
    Lines unpack(const std::string& archive, bool expectedResult) {
        const std::string logPath = nextLogPath();
        {
            LogFile log(logPath, false, false);
            EXPECT_EQ(expectedResult,
                      ZipUnpacker::unpackFile(File(archive), File(destination), nullptr, log))
                << archive;
        }
        return testing_support::readLines(logPath);
    }

    Lines verify(const std::string& archive, bool expectedResult) {
        const std::string logPath = nextLogPath();
        {
            LogFile log(logPath, false, false);
            EXPECT_EQ(expectedResult, ZipUnpacker::verifyArchive(File(archive), log)) << archive;
        }
        return testing_support::readLines(logPath);
    }

    std::string nextLogPath() { return dir.file("log-" + std::to_string(++logCount) + ".txt"); }

    // Writes a file below the source folder, creating its folders.
    void sourceFile(const std::string& name, const std::string& data) {
        fs::create_directories(fs::path(source + "/" + name).parent_path());
        ASSERT_TRUE(writeFile(source + "/" + name, data));
    }

    TempDir dir;
    const std::string source;
    const std::string destination;
    int logCount = 0;
};

TEST_F(ZipUnpackerTest, ExtractsDirectoriesAndFilesInArchiveOrder) {
    const std::string big = testing_support::compressibleBytes(300 * 1024 + 11, 1);
    sourceFile("a/b.txt", "bee");
    sourceFile("a/deeper/big.bin", big);
    sourceFile("a/empty.txt", "");
    sourceFile("c.txt", "sea");
    const std::string archive = dir.file("tool.zip");
    ASSERT_TRUE(testing_support::zipWithTool(
        source, archive, {"a", "a/b.txt", "a/deeper", "a/deeper/big.bin", "a/empty.txt", "c.txt"}));
    // An existing longer file is truncated, not overwritten in part.
    fs::create_directory(destination);
    ASSERT_TRUE(writeFile(destination + "/c.txt", "a much longer old content"));

    EXPECT_EQ((Lines{"Unpack " + archive, "Unpack successful"}), unpack(archive, true));
    EXPECT_EQ((std::set<std::string>{"a/", "a/b.txt", "a/deeper/", "a/deeper/big.bin",
                                     "a/empty.txt", "c.txt"}),
              tree(destination));
    EXPECT_EQ("bee", readFile(destination + "/a/b.txt"));
    EXPECT_TRUE(readFile(destination + "/a/deeper/big.bin") == big);
    EXPECT_EQ("", readFile(destination + "/a/empty.txt"));
    EXPECT_EQ("sea", readFile(destination + "/c.txt"));

    EXPECT_EQ(Lines{}, verify(archive, true));
}

TEST_F(ZipUnpackerTest, FileWhoseFolderIsMissingStopsTheRun) {
    sourceFile("c.txt", "sea");
    sourceFile("x/y.txt", "why");
    sourceFile("z.txt", "zed");
    const std::string archive = dir.file("no-folder-entry.zip");
    ASSERT_TRUE(testing_support::zipWithTool(source, archive, {"c.txt", "x/y.txt", "z.txt"}));

    EXPECT_EQ((Lines{"Unpack " + archive, "Could not open destination file: " + destination +
                                              "/x/y.txt"}),
              unpack(archive, false));
    // What came before stays; nothing after is written.
    EXPECT_EQ((std::set<std::string>{"c.txt"}), tree(destination));

    // With the folder already there the same archive extracts.
    fs::create_directory(destination + "/x");
    EXPECT_EQ((Lines{"Unpack " + archive, "Unpack successful"}), unpack(archive, true));
    EXPECT_EQ("why", readFile(destination + "/x/y.txt"));
}

TEST_F(ZipUnpackerTest, EmptyArchiveSucceeds) {
    // The zip tool leaves an empty archive when its last entry is deleted.
    sourceFile("c.txt", "sea");
    const std::string byTool = dir.file("tool-empty.zip");
    ASSERT_TRUE(testing_support::zipWithTool(source, byTool, {"c.txt"}));
    ASSERT_EQ(0, testing_support::runCommand("zip -q -d " + testing_support::shellQuote(byTool) +
                                             " c.txt"));
    const std::string byWriter = dir.file("writer-empty.zip");
    ASSERT_TRUE(testing_support::writeZip(byWriter, {}));
    const std::string withComment = dir.file("commented-empty.zip");
    ASSERT_TRUE(writeFile(withComment, readFile(byWriter).substr(0, 20) + std::string("\x03\x00", 2) +
                                           "abc"));
    // The end record alone is not an empty archive when more follows it.
    const std::string trailing = dir.file("trailing.zip");
    ASSERT_TRUE(writeFile(trailing, readFile(byWriter) + "x"));

    for (const std::string& archive : {byTool, byWriter, withComment}) {
        EXPECT_EQ((Lines{"Unpack " + archive, "Unpack successful"}), unpack(archive, true));
        EXPECT_TRUE(fs::is_directory(destination));
        EXPECT_TRUE(tree(destination).empty()) << archive;
        EXPECT_EQ(Lines{}, verify(archive, true));
    }
    EXPECT_EQ((Lines{"Unpack " + trailing, trailing + " not found"}), unpack(trailing, false));
}

TEST_F(ZipUnpackerTest, NamesStayBelowTheDestination) {
    const std::string archive = dir.file("odd-names.zip");
    ASSERT_TRUE(testing_support::writeZip(
        archive, {
                     {"../z.txt", "outside"},
                     {"a/../../y.txt", "outside"},
                     {"..\\w.txt", "outside"},
                     {"sub\\..\\..\\v.txt", "outside"},
                     {"../", ""},
                     {"..", "outside"},
                     {"a..b.txt", "dots inside a name"},
                     {"sub/", ""},
                     {"sub\\file.txt", "backslash"},
                     {"/abs/", ""},
                     {"/abs/f.txt", "absolute"},
                     {"//twice.txt", "two slashes"},
                 }));

    EXPECT_EQ((Lines{"Unpack " + archive, "Unpack successful"}), unpack(archive, true));
    EXPECT_EQ((std::set<std::string>{"a..b.txt", "sub/", "sub/file.txt", "abs/", "abs/f.txt",
                                     "twice.txt"}),
              tree(destination));
    EXPECT_EQ("backslash", readFile(destination + "/sub/file.txt"));
    EXPECT_EQ("absolute", readFile(destination + "/abs/f.txt"));
    // Nothing beside the destination but what the test made.
    for (const std::string& path : tree(dir.path())) {
        EXPECT_TRUE(path.rfind("destination/", 0) == 0 || path.rfind("source/", 0) == 0 ||
                    path.rfind("log-", 0) == 0 || path == "odd-names.zip")
            << path;
    }
}

TEST_F(ZipUnpackerTest, EntryNamesTheBufferCannotHold) {
    struct Case {
        const char* archive;
        std::string name;
    };
    const Case cases[] = {
        {"empty-name.zip", ""},
        {"long-name.zip", std::string(600, 'n')},
    };
    for (const Case& c : cases) {
        const std::string archive = dir.file(c.archive);
        ASSERT_TRUE(testing_support::writeZip(archive, {{"first.txt", "1"}, {c.name, "data"}}));
        const Lines lines = unpack(archive, false);
        ASSERT_EQ(2u, lines.size()) << c.archive;
        EXPECT_EQ(0u, lines[1].rfind("Could not read file info: ", 0)) << lines[1];
        EXPECT_EQ((std::set<std::string>{"first.txt"}), tree(destination)) << c.archive;
        EXPECT_FALSE(verify(archive, false).empty()) << c.archive;
    }
}

TEST_F(ZipUnpackerTest, MissingArchive) {
    const std::string archive = dir.file("missing.zip");
    EXPECT_EQ((Lines{"Unpack " + archive, archive + " not found"}), unpack(archive, false));
    EXPECT_TRUE(fs::is_directory(destination));
    EXPECT_TRUE(tree(destination).empty());
    EXPECT_EQ((Lines{"Could not open archive: " + archive}), verify(archive, false));
}

TEST_F(ZipUnpackerTest, DamagedDataIsNeverReportedAsSuccess) {
    const std::string data = testing_support::compressibleBytes(200 * 1024, 2);
    sourceFile("big.bin", data);
    sourceFile("after.txt", "after");
    struct Case {
        const char* archive;
        const char* zipOptions;
    };
    // Deflated data fails to inflate or fails its checksum; stored data can
    // only fail its checksum.
    const Case cases[] = {{"deflated.zip", ""}, {"stored.zip", "-0"}};
    for (const Case& c : cases) {
        const std::string archive = dir.file(c.archive);
        ASSERT_EQ(0, testing_support::runCommand("cd " + testing_support::shellQuote(source) +
                                                 " && zip -q -X " + c.zipOptions + " " +
                                                 testing_support::shellQuote(archive) +
                                                 " big.bin after.txt"));
        std::string bytes = readFile(archive);
        for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 16; ++i) bytes[i] ^= 0x5a;
        ASSERT_TRUE(writeFile(archive, bytes));

        const Lines verified = verify(archive, false);
        ASSERT_EQ(1u, verified.size()) << c.archive;
        EXPECT_EQ(0u, verified[0].rfind("Damaged archive entry: big.bin (", 0)) << verified[0];

        const Lines unpacked = unpack(archive, false);
        ASSERT_EQ(2u, unpacked.size()) << c.archive;
        EXPECT_EQ(0u, unpacked[1].rfind("Unpack error: -", 0)) << unpacked[1];
        EXPECT_FALSE(fs::exists(destination + "/after.txt")) << c.archive;
        fs::remove_all(destination);
    }
}

TEST_F(ZipUnpackerTest, WriteFailuresStopTheRun) {
    const std::string archive = dir.file("targets.zip");
    ASSERT_TRUE(testing_support::writeZip(
        archive, {{"folder.txt", "x"}, {"full.txt", std::string(100 * 1024, 'f')}}));
    // A directory where a file entry goes cannot be opened as a file.
    fs::create_directories(destination + "/folder.txt");
    EXPECT_EQ((Lines{"Unpack " + archive,
                     "Could not open destination file: " + destination + "/folder.txt"}),
              unpack(archive, false));
    fs::remove_all(destination + "/folder.txt");

    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // A target that takes no bytes: the data never reaches the disk.
    fs::create_symlink("/dev/full", destination + "/full.txt");
    EXPECT_EQ((Lines{"Unpack " + archive,
                     "Could not write destination file: " + destination + "/full.txt"}),
              unpack(archive, false));
}

}  // namespace
