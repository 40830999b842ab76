#include "util/ZipUnpacker.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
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

TEST_F(ZipUnpackerTest, ArchiveWithoutFolderEntriesExtractsFully) {
    sourceFile("c.txt", "sea");
    sourceFile("x/y.txt", "why");
    sourceFile("x/deep/er/w.txt", "double-you");
    sourceFile("z.txt", "zed");
    const std::string archive = dir.file("no-folder-entries.zip");
    ASSERT_TRUE(testing_support::zipWithTool(source, archive,
                                             {"c.txt", "x/y.txt", "x/deep/er/w.txt", "z.txt"}));

    EXPECT_EQ((Lines{"Unpack " + archive, "Unpack successful"}), unpack(archive, true));
    EXPECT_EQ((std::set<std::string>{"c.txt", "x/", "x/y.txt", "x/deep/", "x/deep/er/",
                                     "x/deep/er/w.txt", "z.txt"}),
              tree(destination));
    EXPECT_EQ("why", readFile(destination + "/x/y.txt"));
    EXPECT_EQ("double-you", readFile(destination + "/x/deep/er/w.txt"));
    EXPECT_EQ("zed", readFile(destination + "/z.txt"));
}

TEST_F(ZipUnpackerTest, HostileArchivesWriteNothingOutsideTheDestination) {
    // What the archives aim at: a folder beside the destination and a file in it.
    const std::string outside = dir.file("outside");
    const std::string victim = outside + "/kept.txt";
    const std::string ghost = dir.file("ghost-target");
    fs::create_directory(outside);
    ASSERT_TRUE(writeFile(victim, "outside"));

    // A link entry made by the zip tool: "evil" -> outside, then a file below
    // it (read through the link when the archive was made).
    fs::create_directory_symlink(outside, source + "/evil");
    const std::string toolLinks = dir.file("tool-links.zip");
    ASSERT_TRUE(
        testing_support::zipWithTool(source, toolLinks, {"evil", "evil/kept.txt"}, "-y"));
    fs::remove(source + "/evil");

    // The name of the victim as an entry name, relative and absolute.
    const std::string victimBelow = sanitizeFilePath(victim, true);
    std::set<std::string> absoluteTree;
    for (fs::path p = victimBelow; !p.empty(); p = p.parent_path())
        absoluteTree.insert(p == fs::path(victimBelow) ? p.string() : p.string() + "/");

    // The same name with a zero byte: "..<0>/outside/kept.txt".
    const std::string zeroName = "..#/outside/kept.txt";

    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;      // written by minizip's writer
        std::string prebuilt;               // or an archive made beforehand
        std::vector<std::string> links;     // destination link, target pairs
        Lines notes;                        // log lines between the first and the last
        std::set<std::string> tree;         // the destination afterwards
        std::vector<std::pair<std::string, std::string>> files;  // and what some hold
    };
    const Case cases[] = {
        {"parent-names",
         {{"../outside/kept.txt", "overwritten"},
          {"a/../../outside/kept.txt", "overwritten"},
          {"../", ""},
          {"..", "overwritten"},
          {"../beside.txt", "beside"},
          {"ok.txt", "ok"}},
         "", {}, {}, {"ok.txt"}, {{"ok.txt", "ok"}}},
        {"backslash-names",
         {{"..\\outside\\kept.txt", "overwritten"},
          {"sub\\..\\..\\outside\\kept.txt", "overwritten"},
          {"sub\\file.txt", "backslash"}},
         "", {}, {}, {"sub/", "sub/file.txt"}, {{"sub/file.txt", "backslash"}}},
        {"absolute-names",
         {{victim, "overwritten"}, {"/abs/f.txt", "absolute"}},
         "", {}, {}, {}, {{victimBelow, "overwritten"}, {"abs/f.txt", "absolute"}}},
        {"link-to-folder-in-destination",
         {{"linked/kept.txt", "overwritten"}, {"linked/new.txt", "new"}},
         "", {"linked", outside}, {}, {"linked/", "linked/kept.txt", "linked/new.txt"},
         {{"linked/kept.txt", "overwritten"}}},
        {"link-to-file-in-destination",
         {{"linked.txt", "overwritten"}},
         "", {"linked.txt", victim}, {}, {"linked.txt"}, {{"linked.txt", "overwritten"}}},
        {"link-deeper-in-destination",
         {{"a/b/c/kept.txt", "overwritten"}},
         "", {"a/b", outside}, {}, {"a/", "a/b/", "a/b/c/", "a/b/c/kept.txt"}, {}},
        {"dangling-link-in-destination",
         {{"ghost/new.txt", "new"}, {"ghost-file", "new"}},
         "", {"ghost", ghost, "ghost-file", ghost + ".txt"}, {},
         {"ghost/", "ghost/new.txt", "ghost-file"}, {{"ghost-file", "new"}}},
        {"link-entry-by-the-tool", {}, toolLinks, {}, {"Skipped link entry: evil"},
         {"evil/", "evil/kept.txt"}, {{"evil/kept.txt", "outside"}}},
        {"link-entries-by-the-writer",
         {{"escape", outside, 0120777},
          {"escape/kept.txt", "overwritten"},
          {"file-link", victim, 0120777},
          {"file-link", "overwritten"}},
         "", {}, {"Skipped link entry: escape", "Skipped link entry: file-link"},
         {"escape/", "escape/kept.txt", "file-link"}, {{"file-link", "overwritten"}}},
        {"zero-byte-in-name", {{zeroName, "overwritten"}, {"ok.txt", "ok"}}, "", {}, {},
         {"ok.txt"}, {}},
        {"empty-archive", {}, "", {}, {}, {}, {}},
    };

    // Everything beside the destination, to compare after each case.
    auto besideDestination = [&] {
        std::set<std::string> paths;
        for (const std::string& path : tree(dir.path()))
            if (path.rfind("destination/", 0) != 0 && path.rfind("log-", 0) != 0) paths.insert(path);
        return paths;
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string archive = c.prebuilt;
        if (archive.empty()) {
            archive = dir.file(std::string(c.name) + ".zip");
            ASSERT_TRUE(testing_support::writeZip(archive, c.entries));
            if (std::string(c.name) == "zero-byte-in-name") {
                // The name is in the local header and in the central directory.
                std::string bytes = readFile(archive);
                for (size_t at = bytes.find(zeroName); at != std::string::npos;
                     at = bytes.find(zeroName, at + 1))
                    bytes[at + 2] = '\0';
                ASSERT_TRUE(writeFile(archive, bytes));
            }
        }
        fs::remove_all(destination);
        fs::create_directory(destination);
        for (size_t i = 0; i + 1 < c.links.size(); i += 2) {
            fs::create_directories(fs::path(destination + "/" + c.links[i]).parent_path());
            fs::create_symlink(c.links[i + 1], destination + "/" + c.links[i]);
        }
        const std::set<std::string> before = besideDestination();

        Lines expected{"Unpack " + archive};
        expected.insert(expected.end(), c.notes.begin(), c.notes.end());
        expected.push_back("Unpack successful");
        EXPECT_EQ(expected, unpack(archive, true));

        EXPECT_EQ(before, besideDestination());
        EXPECT_EQ("outside", readFile(victim));
        EXPECT_FALSE(fs::exists(fs::symlink_status(ghost)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(ghost + ".txt")));
        std::set<std::string> expectedTree = c.tree;
        if (std::string(c.name) == "absolute-names") {
            expectedTree = absoluteTree;
            expectedTree.insert({"abs/", "abs/f.txt"});
        }
        EXPECT_EQ(expectedTree, tree(destination));
        for (const auto& file : c.files) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination + "/" + file.first)))
                << file.first;
            EXPECT_EQ(file.second, readFile(destination + "/" + file.first)) << file.first;
        }
        // No link is left on any path inside the destination.
        for (const std::string& path : tree(destination))
            EXPECT_FALSE(fs::is_symlink(destination + "/" + path)) << path;
    }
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

TEST_F(ZipUnpackerTest, DirectoryThatEndsBeforeItsLastEntryIsAFailure) {
    const std::string archive = dir.file("short-directory.zip");
    ASSERT_TRUE(testing_support::writeZip(archive, {{"a.txt", "a"}, {"b.txt", "b"}}));
    // The end record (22 bytes, no comment) claims a third entry, on this
    // disk and in all, that the central directory does not hold.
    std::string bytes = readFile(archive);
    ASSERT_EQ(0u, bytes.compare(bytes.size() - 22, 4, "PK\x05\x06"));
    ASSERT_EQ('\x02', bytes[bytes.size() - 22 + 8]);
    bytes[bytes.size() - 22 + 8] = '\x03';
    bytes[bytes.size() - 22 + 10] = '\x03';
    ASSERT_TRUE(writeFile(archive, bytes));

    EXPECT_EQ((Lines{"Unpack " + archive, "Could not move to the next entry of " + archive}),
              unpack(archive, false));
    EXPECT_EQ((std::set<std::string>{"a.txt", "b.txt"}), tree(destination));
    EXPECT_EQ((Lines{"Could not move to the next entry of " + archive}), verify(archive, false));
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
        fs::create_directory(destination);
        ASSERT_TRUE(writeFile(destination + "/big.bin", "installed"));

        const Lines verified = verify(archive, false);
        ASSERT_EQ(1u, verified.size()) << c.archive;
        EXPECT_EQ(0u, verified[0].rfind("Damaged archive entry: big.bin (", 0)) << verified[0];

        const Lines unpacked = unpack(archive, false);
        ASSERT_EQ(2u, unpacked.size()) << c.archive;
        EXPECT_EQ(0u, unpacked[1].rfind("Unpack error: -", 0)) << unpacked[1];
        // Damaged data never replaces what was installed.
        EXPECT_EQ((std::set<std::string>{"big.bin"}), tree(destination)) << c.archive;
        EXPECT_EQ("installed", readFile(destination + "/big.bin")) << c.archive;
        fs::remove_all(destination);
    }
}

// Lowers this process's file-size limit, with SIGXFSZ ignored, so that
// writes past it fail with EFBIG; both are restored at the end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        mSet = getrlimit(RLIMIT_FSIZE, &mSaved) == 0;
        mHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = mSaved;
        lowered.rlim_cur = bytes;
        mSet = mSet && setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        if (mSet) setrlimit(RLIMIT_FSIZE, &mSaved);
        std::signal(SIGXFSZ, mHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool isSet() const { return mSet; }

private:
    rlimit mSaved{};
    void (*mHandler)(int) = SIG_DFL;
    bool mSet = false;
};

TEST_F(ZipUnpackerTest, WriteFailuresStopTheRun) {
    const std::string archive = dir.file("targets.zip");
    ASSERT_TRUE(testing_support::writeZip(
        archive, {{"folder.txt", "x"}, {"blocked/", ""}, {"blocked/x.txt", "x"},
                  {"full.txt", std::string(100 * 1024, 'f')}}));
    struct Case {
        const char* name;
        std::string folder;  // made in the destination beforehand
        std::string file;    // likewise
        std::string line;    // the last log line
    };
    const Case cases[] = {
        // A folder where a file entry goes cannot be replaced by the file.
        {"folder-for-a-file", "folder.txt", "", "Could not open destination file: " + destination +
                                                    "/folder.txt"},
        // A file where a folder entry goes.
        {"file-for-a-folder", "", "blocked", "Could not create folder: " + destination + "/blocked"},
    };
    for (const Case& c : cases) {
        fs::remove_all(destination);
        fs::create_directory(destination);
        if (!c.folder.empty()) fs::create_directory(destination + "/" + c.folder);
        if (!c.file.empty()) {
            ASSERT_TRUE(writeFile(destination + "/" + c.file, "in the way"));
        }
        EXPECT_EQ((Lines{"Unpack " + archive, c.line}), unpack(archive, false)) << c.name;
    }
    const std::string fileEntryOnly = dir.file("file-below-a-file.zip");
    ASSERT_TRUE(testing_support::writeZip(fileEntryOnly, {{"blocked/x.txt", "x"}}));
    EXPECT_EQ((Lines{"Unpack " + fileEntryOnly,
                     "Could not open destination file: " + destination + "/blocked/x.txt"}),
              unpack(fileEntryOnly, false));
    EXPECT_EQ("in the way", readFile(destination + "/blocked"));

    // A destination that cannot be a folder.
    fs::remove_all(destination);
    ASSERT_TRUE(writeFile(destination, "a file"));
    EXPECT_EQ((Lines{"Unpack " + archive, "Could not create folder: " + destination}),
              unpack(archive, false));
    fs::remove(destination);

    // Data that does not fit: the file that was there stays whole, and no
    // temporary file is left.
    const std::string full = dir.file("full.zip");
    ASSERT_TRUE(testing_support::writeZip(full, {{"full.txt", std::string(100 * 1024, 'f')}}));
    fs::create_directory(destination);
    ASSERT_TRUE(writeFile(destination + "/full.txt", "old content"));
    Lines lines;
    {
        FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.isSet());
        lines = unpack(full, false);
    }
    EXPECT_EQ((Lines{"Unpack " + full, "Could not write destination file: " + destination +
                                           "/full.txt"}),
              lines);
    EXPECT_EQ("old content", readFile(destination + "/full.txt"));
    EXPECT_EQ((std::set<std::string>{"full.txt"}), tree(destination));
}

}  // namespace
