/*
 * Runs ZipUnpacker against archives made on the spot, by the zip tool, jar, Python, a built-in
 * writer or by patching bytes, and compares exact log lines, the set of paths left on disk and
 * file contents. The fixture gives each test its own temporary folder holding a source folder to
 * pack from and a destination to unpack into. A typical test builds an archive, calls unpack() or
 * verify(), which check the boolean result and return the log, and then looks at the disk through
 * tree(), readFile() or modeOf(). The failing cases often put an "installed" file in the
 * destination first, so that a partial or premature write shows as changed content. Later tests
 * cover write failures, the forms common tools write, and entries larger than the disk or than
 * their declared size.
 */
#include "util/ZipUnpacker.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/ArchiveBuilders.h"
#include "testing/PeakDiskUse.h"
#include "testing/SmallDisk.h"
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
    // A root that does not exist gives an empty set, because the iterator built with an error code
    // becomes the end iterator. An error during the walk ends it in the same way, so callers
    // compare against a full expected set and do not rely on an error being raised.
    std::set<std::string> paths;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // relative() resolves symbolic links before it compares the paths, so a link to an
        // existing target would be listed by where it points, such as "../outside", and would not
        // match an expected set that names it inside root.
        std::string path = fs::relative(it->path(), root).string();
        paths.insert(it->is_directory() ? path + "/" : path);
    }
    return paths;
}

// Shares one temporary folder among the archive, source, destination and logs of a test. gtest
// builds a new fixture for each test, so nothing carries over between tests, but cases looped
// inside one test do share the destination and must reset it themselves.
class ZipUnpackerTest : public ::testing::Test {
protected:
    // Only the source folder is created. The destination is left absent so that tests which do not
    // make it also show that the unpacker does.
    ZipUnpackerTest() : source(dir.file("source")), destination(dir.file("destination")) {
        fs::create_directory(source);
    }

    // Unpacks with a fresh log; returns its lines.
    Lines unpack(const std::string& archive, bool expectedResult) {
        const std::string logPath = nextLogPath();
        {
            // The inner block ends the log object's life before the file is read back, so no line
            // can still be held in it when readLines() runs.
            LogFile log(logPath, false, false);
            // A null platform is enough because the header promises that it is not consulted.
            // EXPECT rather than ASSERT lets the log still be returned when the result is wrong,
            // so the caller's comparison shows the reason too.
            EXPECT_EQ(expectedResult,
                      ZipUnpacker::unpackFile(File(archive), File(destination), nullptr, log))
                << archive;
        }
        return testing_support::readLines(logPath);
    }

    // Works like unpack() but needs no destination. A good archive logs nothing here, so callers
    // expect an empty list on success, while unpack() has its opening line in every case.
    Lines verify(const std::string& archive, bool expectedResult) {
        const std::string logPath = nextLogPath();
        {
            LogFile log(logPath, false, false);
            EXPECT_EQ(expectedResult, ZipUnpacker::verifyArchive(File(archive), log)) << archive;
        }
        return testing_support::readLines(logPath);
    }

    // Counts up before use, so the first log is log-1.txt and no two runs in a test share a file.
    // The "log-" prefix matters: the checks for stray files beside the destination leave out names
    // that start with it.
    std::string nextLogPath() { return dir.file("log-" + std::to_string(++logCount) + ".txt"); }

    // Writes a file below the source folder, creating its folders.
    void sourceFile(const std::string& name, const std::string& data) {
        fs::create_directories(fs::path(source + "/" + name).parent_path());
        // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this
        // helper, not the calling test. The failure is still recorded.
        ASSERT_TRUE(writeFile(source + "/" + name, data));
    }

    // Must stay declared before source and destination: members are initialised in declaration
    // order, and both paths are made from it.
    TempDir dir;
    const std::string source;
    const std::string destination;
    int logCount = 0;
};

// Covers the plain case with folder entries, nested folders, an empty file and a file that is
// already there, and checks that verifyArchive() accepts the same archive.
TEST_F(ZipUnpackerTest, ExtractsDirectoriesAndFilesInArchiveOrder) {
    // 307211 bytes; the odd 11 keep the size from being a multiple of 1024, so the last piece read
    // is not a full block.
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

    // Comparing the whole list also proves that no other line was logged between the first and the
    // last.
    EXPECT_EQ((Lines{"Unpack " + archive, "Unpack successful"}), unpack(archive, true));
    EXPECT_EQ((std::set<std::string>{"a/", "a/b.txt", "a/deeper/", "a/deeper/big.bin",
                                     "a/empty.txt", "c.txt"}),
              tree(destination));
    EXPECT_EQ("bee", readFile(destination + "/a/b.txt"));
    // EXPECT_TRUE with == is used for large content, since EXPECT_EQ would print both strings in
    // full on a mismatch.
    EXPECT_TRUE(readFile(destination + "/a/deeper/big.bin") == big);
    EXPECT_EQ("", readFile(destination + "/a/empty.txt"));
    EXPECT_EQ("sea", readFile(destination + "/c.txt"));

    EXPECT_EQ(Lines{}, verify(archive, true));
}

// The permission bits of a file, without its type.
unsigned modeOf(const std::string& path) {
    struct stat info {};
    // lstat() looks at a link itself, not at its target. A path that cannot be read gives 07777,
    // which no kept mode can equal because those stop at 0755, so a missing file fails the
    // comparison instead of passing by chance.
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 07777;
}

// Checks modes in two steps: ordinary ones recorded by the zip tool must come through unchanged,
// and unusual ones set through the writer must be narrowed by keptMode() or fall back to the
// default.
TEST_F(ZipUnpackerTest, FilesTakeTheModesTheArchiveLists) {
    // The zip tool records each file's mode, as a release's bundle does.
    const std::map<std::string, unsigned> listed = {
        {"lib/jexec", 0755}, {"lib/modules", 0644}, {"bin/java", 0755}, {"conf/secret", 0600}};
    for (const auto& [name, mode] : listed) {
        sourceFile(name, name);
        // The mode is set explicitly because the umask would otherwise decide it when the file is
        // created.
        fs::permissions(source + "/" + name, static_cast<fs::perms>(mode));
    }
    const std::string archive = dir.file("tool.zip");
    ASSERT_TRUE(testing_support::zipWithTool(source, archive, {"lib/jexec", "lib/modules", "bin/java", "conf/secret"}));
    // A file that is replaced takes the archive's mode, not its own.
    fs::create_directories(destination + "/lib");
    ASSERT_TRUE(writeFile(destination + "/lib/jexec", "old"));
    // 0600 differs from the 0755 that the archive lists for this name, so keeping the old file's
    // mode would be noticed.
    fs::permissions(destination + "/lib/jexec", static_cast<fs::perms>(0600));
    EXPECT_EQ((Lines{"Unpack " + archive, "Unpack successful"}), unpack(archive, true));
    for (const auto& [name, mode] : listed) EXPECT_EQ(mode, modeOf(destination + "/" + name)) << name;

    // Modes a bundle may not hold are narrowed; an archive from elsewhere
    // that lists none leaves the default.
    struct Case {
        const char* name;
        unsigned listed;
        unsigned kept;
    };
    // The expected values follow from clearing every bit outside 0755 and then adding owner read.
    // So 0666 becomes 0644, 01777 becomes 0755, and 0044 has nothing to clear but gains 0400 and
    // becomes 0444. The leading 0100000 is the regular-file type, not a permission; the last case
    // shows that bits without it still count as listed.
    const Case cases[] = {
        {"setuid", 0104755, 04755 & 0755},  {"setgid", 0102755, 0755},        {"sticky", 01777, 0755},
        {"world-writable", 0100666, 0644},  {"group-writable", 0100775, 0755}, {"unreadable", 0100000 | 0044, 0444},
        {"owner-only", 0100700, 0700},      {"read-only", 0100444, 0444},      {"no type bits", 0755, 0755},
    };
    std::vector<ZipEntry> entries;
    for (const Case& c : cases) entries.push_back({c.name, c.name, c.listed});
    // A mode of 0 stands for an entry that lists no permission bits at all, which is different
    // from one that lists bits without owner read.
    entries.push_back({"not-unix", "data", 0});
    const std::string hostile = dir.file("modes.zip");
    ASSERT_TRUE(testing_support::writeZip(hostile, entries));
    const std::string modes = dir.file("modes");
    {
        // The log is opened by hand because unpack() is tied to the fixture's destination, which
        // already holds the files of the first half.
        LogFile log(dir.file("modes.log"), false, false);
        ASSERT_TRUE(ZipUnpacker::unpackFile(File(hostile), File(modes), nullptr, log));
    }
    for (const Case& c : cases) EXPECT_EQ(c.kept, modeOf(modes + "/" + c.name)) << c.name;
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With a
    // mask of 022 the default checked below is 0666 & ~022, which is 0644.
    const unsigned mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(0666u & ~mask, modeOf(modes + "/not-unix"));
}

// The archive is given files only, so every folder has to be worked out from an entry's path.
// "x/deep/er/w.txt" needs two new levels at once, and "z.txt" then returns to the top.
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

// Runs each way an entry could lead out of the destination through one loop: parent names,
// backslashes, absolute names, links already on disk, links in the archive and a zero byte in a
// name. Each case must end in success, with the harmful part skipped or redirected, and with
// everything beside the destination unchanged.
TEST_F(ZipUnpackerTest, HostileArchivesWriteNothingOutsideTheDestination) {
    // What the archives aim at: a folder beside the destination and a file in it.
    const std::string outside = dir.file("outside");
    const std::string victim = outside + "/kept.txt";
    // Never created by the test. Dangling links point here, and writing through one of them would
    // bring it into being.
    const std::string ghost = dir.file("ghost-target");
    fs::create_directory(outside);
    ASSERT_TRUE(writeFile(victim, "outside"));

    // A link entry made by the zip tool: "evil" -> outside, then a file below
    // it (read through the link when the archive was made).
    fs::create_directory_symlink(outside, source + "/evil");
    const std::string toolLinks = dir.file("tool-links.zip");
    // The "-y" option makes the zip tool store a link as a link instead of packing what it points
    // to.
    ASSERT_TRUE(
        testing_support::zipWithTool(source, toolLinks, {"evil", "evil/kept.txt"}, "-y"));
    // Removes the link itself; the folder it points to and the file in it stay.
    fs::remove(source + "/evil");

    // The name of the victim as an entry name, relative and absolute.
    const std::string victimBelow = sanitizeFilePath(victim, true);
    std::set<std::string> absoluteTree;
    // Lists the file and each folder above it: "t/o/k.txt" gives "t/o/k.txt", "t/o/" and "t/". The
    // name has to be relative for the loop to end, because parent_path() of "/" is "/" again and
    // never empty.
    for (fs::path p = victimBelow; !p.empty(); p = p.parent_path())
        absoluteTree.insert(p == fs::path(victimBelow) ? p.string() : p.string() + "/");

    // The same name with a zero byte: "..<0>/outside/kept.txt".
    const std::string zeroName = "..#/outside/kept.txt";

    // One row describes the archive, what is on disk beforehand and what must be there afterwards.
    // An empty prebuilt means that the loop writes the archive from entries; otherwise entries is
    // not used.
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;      // written by minizip's writer
        std::string prebuilt;               // or an archive made beforehand
        std::vector<std::string> links;     // destination link, target pairs
        Lines notes;                        // log lines between the first and the last
        std::set<std::string> tree;         // the destination afterwards
        std::vector<std::pair<std::string, std::string>> files;  // and what some hold
    };
    // "a/../../outside/kept.txt" goes down one level and up two, so it would land beside the
    // destination. Entries with such names vanish without a log line, while link entries leave a
    // note. The mode 0120777 carries the symbolic-link type, 0120000. In the writer's case the
    // same name comes twice, first as a link and then as a file, and only the file may appear. The
    // tree for "absolute-names" is empty here because it depends on the temporary folder; the loop
    // fills it in.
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
        // rfind() with position 0 tests for a prefix. The destination is left out because it is
        // meant to change, and the logs because each run adds one.
        for (const std::string& path : tree(dir.path()))
            if (path.rfind("destination/", 0) != 0 && path.rfind("log-", 0) != 0) paths.insert(path);
        // Holds names only, so a file overwritten in place would not show here; the victim's
        // content is checked separately for that.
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
                // Swaps the "#" at index 2 for a zero byte in each copy of the name. The length
                // stays 20 bytes, so the name lengths and offsets stored in the archive still fit,
                // and entry checksums cover the data, not the name.
                for (size_t at = bytes.find(zeroName); at != std::string::npos;
                     at = bytes.find(zeroName, at + 1))
                    bytes[at + 2] = '\0';
                ASSERT_TRUE(writeFile(archive, bytes));
            }
        }
        // remove_all() deletes links without following them, so clearing up after a link case
        // leaves the outside folder alone.
        fs::remove_all(destination);
        fs::create_directory(destination);
        // Steps through link and target pairs. The i + 1 bound makes an empty list do nothing and
        // ignores a last link without a target.
        for (size_t i = 0; i + 1 < c.links.size(); i += 2) {
            // For "a/b" this makes the real folder "a" first, so that only the second level is a
            // link.
            fs::create_directories(fs::path(destination + "/" + c.links[i]).parent_path());
            fs::create_symlink(c.links[i + 1], destination + "/" + c.links[i]);
        }
        // Taken after the archive and the links exist, so any difference found later comes from
        // the unpacking.
        const std::set<std::string> before = besideDestination();

        Lines expected{"Unpack " + archive};
        expected.insert(expected.end(), c.notes.begin(), c.notes.end());
        expected.push_back("Unpack successful");
        EXPECT_EQ(expected, unpack(archive, true));

        EXPECT_EQ(before, besideDestination());
        EXPECT_EQ("outside", readFile(victim));
        // symlink_status() does not follow links, so this fails on anything at that path, even
        // another dangling link, where a plain exists() would report nothing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(ghost)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(ghost + ".txt")));
        std::set<std::string> expectedTree = c.tree;
        if (std::string(c.name) == "absolute-names") {
            // The victim's full path is rebuilt below the destination, with all its folders, and
            // the second absolute entry adds its own.
            expectedTree = absoluteTree;
            expectedTree.insert({"abs/", "abs/f.txt"});
        }
        EXPECT_EQ(expectedTree, tree(destination));
        for (const auto& file : c.files) {
            // Looks at the entry itself, so a link that leads to a regular file with the right
            // content still fails.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination + "/" + file.first)))
                << file.first;
            EXPECT_EQ(file.second, readFile(destination + "/" + file.first)) << file.first;
        }
        // No link is left on any path inside the destination.
        for (const std::string& path : tree(destination))
            EXPECT_FALSE(fs::is_symlink(destination + "/" + path)) << path;
    }
}

// An archive with no entries is valid and must succeed, whichever tool made it and with or without
// a comment, but not when stray bytes follow the end record.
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
    // The end record is 22 bytes long and its last two give the comment length. Keeping the first
    // 20, then writing 3 as a little-endian pair and three letters, makes a 25-byte record that is
    // consistent. The explicit length 2 is needed because the string would otherwise stop before
    // its zero byte.
    ASSERT_TRUE(writeFile(withComment, readFile(byWriter).substr(0, 20) + std::string("\x03\x00", 2) +
                                           "abc"));
    // The end record alone is not an empty archive when more follows it.
    const std::string trailing = dir.file("trailing.zip");
    ASSERT_TRUE(writeFile(trailing, readFile(byWriter) + "x"));

    for (const std::string& archive : {byTool, byWriter, withComment}) {
        EXPECT_EQ((Lines{"Unpack " + archive, "Unpack successful"}), unpack(archive, true));
        // No entry asks for a folder and the test has not made one, so the destination itself must
        // be created even for an empty archive.
        EXPECT_TRUE(fs::is_directory(destination));
        EXPECT_TRUE(tree(destination).empty()) << archive;
        EXPECT_EQ(Lines{}, verify(archive, true));
    }
    // The extra byte gives the same line that a missing archive gives, so "not found" in the log
    // does not prove that the path is absent.
    EXPECT_EQ((Lines{"Unpack " + trailing, trailing + " not found"}), unpack(trailing, false));
}

// Mixes names to be dropped with names that only look odd, and checks that the good ones after a
// dropped one still arrive.
TEST_F(ZipUnpackerTest, NamesStayBelowTheDestination) {
    const std::string archive = dir.file("odd-names.zip");
    // Only a whole ".." component counts, so "a..b.txt" is kept. Backslashes act as separators:
    // without that, "..\\w.txt" would be one strange file name on a POSIX system and not a step
    // upwards. Leading slashes are dropped, both of them in "//twice.txt".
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
        // A list of permitted prefixes is used, so any stray file fails, whatever its name,
        // including the "z.txt", "y.txt", "w.txt" and "v.txt" that the entries aim at.
        EXPECT_TRUE(path.rfind("destination/", 0) == 0 || path.rfind("source/", 0) == 0 ||
                    path.rfind("log-", 0) == 0 || path == "odd-names.zip")
            << path;
    }
}

// An empty name and one of 600 characters both end the run with an error instead of being
// shortened or skipped.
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
        // The good entry comes first, which shows that extraction goes in archive order and that a
        // failure at the second entry does not undo the first.
        ASSERT_TRUE(testing_support::writeZip(archive, {{"first.txt", "1"}, {c.name, "data"}}));
        const Lines lines = unpack(archive, false);
        ASSERT_EQ(2u, lines.size()) << c.archive;
        // Only the start of the line is fixed; what follows the colon is left open.
        EXPECT_EQ(0u, lines[1].rfind("Could not read file info: ", 0)) << lines[1];
        EXPECT_EQ((std::set<std::string>{"first.txt"}), tree(destination)) << c.archive;
        EXPECT_FALSE(verify(archive, false).empty()) << c.archive;
    }
}

// Patches the entry counts of a two-entry archive up, down and to zero. Each must be refused
// before the first write, and verifyArchive() must log the same complaint.
TEST_F(ZipUnpackerTest, EndRecordThatDisagreesWithTheDirectoryIsDamaged) {
    struct Case {
        const char* name;
        // One byte per count is enough: the fields are two bytes, low byte first, and the high
        // byte is already zero for two entries.
        char onDisk;  // the end record's entry counts, patched
        char total;
        const char* reason;
    };
    const Case cases[] = {
        // A third entry that the central directory does not hold.
        {"more", '\x03', '\x03', "the end record counts 3 entries, the central directory holds 2"},
        // Fewer than the directory holds: the reader would stop after the
        // first and report success without the second.
        {"fewer", '\x01', '\x01', "the end record counts 1 entries, the central directory holds more"},
        {"none", '\x00', '\x00', "the end record counts 0 entries, the central directory holds more"},
    };
    for (const Case& c : cases) {
        const std::string archive = dir.file(std::string(c.name) + ".zip");
        ASSERT_TRUE(testing_support::writeZip(archive, {{"a.txt", "a"}, {"b.txt", "b"}}));
        // The end record: 22 bytes, no comment; the counts at 8 and 10.
        std::string bytes = readFile(archive);
        // Confirms that the record really starts 22 bytes before the end, so that the patches
        // below hit the counts and not other bytes. The next check confirms the count of 2 that
        // they replace.
        ASSERT_EQ(0u, bytes.compare(bytes.size() - 22, 4, "PK\x05\x06"));
        ASSERT_EQ('\x02', bytes[bytes.size() - 22 + 8]);
        bytes[bytes.size() - 22 + 8] = c.onDisk;
        bytes[bytes.size() - 22 + 10] = c.total;
        ASSERT_TRUE(writeFile(archive, bytes));
        fs::remove_all(destination);
        fs::create_directory(destination);
        // The archive holds an "a.txt" with other content, so a run that extracted the first entry
        // before noticing the mismatch would change this file.
        ASSERT_TRUE(writeFile(destination + "/a.txt", "installed"));

        const std::string line = "Damaged archive: " + archive + " (" + c.reason + ")";
        EXPECT_EQ((Lines{"Unpack " + archive, line}), unpack(archive, false)) << c.name;
        // Refused before anything is written.
        EXPECT_EQ((std::set<std::string>{"a.txt"}), tree(destination)) << c.name;
        EXPECT_EQ("installed", readFile(destination + "/a.txt")) << c.name;
        EXPECT_EQ((Lines{line}), verify(archive, false)) << c.name;
    }
}

// The destination folder is made even though there is nothing to unpack. The two methods word the
// failure differently: unpackFile() says "not found", verifyArchive() "Could not open archive".
TEST_F(ZipUnpackerTest, MissingArchive) {
    const std::string archive = dir.file("missing.zip");
    EXPECT_EQ((Lines{"Unpack " + archive, archive + " not found"}), unpack(archive, false));
    EXPECT_TRUE(fs::is_directory(destination));
    EXPECT_TRUE(tree(destination).empty());
    EXPECT_EQ((Lines{"Could not open archive: " + archive}), verify(archive, false));
}

// Flips bytes inside the first entry of four kinds of archive. Both methods must fail at that
// entry, and neither the installed file nor the entry after it may be touched.
TEST_F(ZipUnpackerTest, DamagedDataIsNeverReportedAsSuccess) {
    const std::string data = testing_support::compressibleBytes(200 * 1024, 2);
    sourceFile("big.bin", data);
    sourceFile("after.txt", "after");
    struct Case {
        const char* archive;
        const char* zipOptions;
        bool zip64Sizes;  // made by Python with the sizes in zip64 fields
    };
    // Deflated data fails to inflate or fails its checksum; stored data can
    // only fail its checksum. Entries with zip64 sizes take a path of their own.
    const Case cases[] = {{"deflated.zip", "", false},
                          {"stored.zip", "-0", false},
                          {"zip64-deflated.zip", "", true},
                          {"zip64-stored.zip", "-0", true}};
    for (const Case& c : cases) {
        const std::string archive = dir.file(c.archive);
        if (c.zip64Sizes) {
            // The four flags are, in order, output to a pipe, zip64, stored, and sizes in zip64
            // fields, as the loop in EveryFormThatCommonToolsWriteIsRead fills them.
            ASSERT_TRUE(testing_support::zipWithPython(
                source, archive, {"big.bin", "after.txt"},
                {false, false, std::string(c.zipOptions) == "-0", true}));
        } else {
            ASSERT_EQ(0, testing_support::runCommand("cd " + testing_support::shellQuote(source) +
                                                     " && zip -q -X " + c.zipOptions + " " +
                                                     testing_support::shellQuote(archive) +
                                                     " big.bin after.txt"));
        }
        std::string bytes = readFile(archive);
        // A third of the way in lies within big.bin's data, as that entry comes first and makes up
        // nearly all of the archive. XOR with a value other than zero changes each of the 16 bytes
        // for certain.
        for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 16; ++i) bytes[i] ^= 0x5a;
        ASSERT_TRUE(writeFile(archive, bytes));
        fs::create_directory(destination);
        ASSERT_TRUE(writeFile(destination + "/big.bin", "installed"));

        const Lines verified = verify(archive, false);
        // A single line means that checking stops at the first damaged entry.
        ASSERT_EQ(1u, verified.size()) << c.archive;
        EXPECT_EQ(0u, verified[0].rfind("Damaged archive entry: big.bin (", 0)) << verified[0];

        const Lines unpacked = unpack(archive, false);
        ASSERT_EQ(2u, unpacked.size()) << c.archive;
        // The code after the minus sign is left open, because the same damage may show up as
        // broken compression or as a wrong checksum.
        EXPECT_EQ(0u, unpacked[1].rfind("Unpack error: -", 0)) << unpacked[1];
        // Damaged data never replaces what was installed.
        EXPECT_EQ((std::set<std::string>{"big.bin"}), tree(destination)) << c.archive;
        EXPECT_EQ("installed", readFile(destination + "/big.bin")) << c.archive;
        fs::remove_all(destination);
    }
}

// An entry's name is outside text: a line feed in it cannot forge the
// success line that callers and players read in the log.
TEST_F(ZipUnpackerTest, EntryNamesCannotForgeLogLines) {
    // The archive is damaged on purpose so that the entry's name has to appear in an error line.
    const std::string archive = dir.file("forged.zip");
    const std::string name = "evil\nUnpack successful\nx.bin";
    // 64 KiB of data keeps the point at a third of the archive, where the bytes are flipped, well
    // past the header and the name.
    ASSERT_TRUE(testing_support::writeZip(archive, {{name, testing_support::compressibleBytes(64 * 1024, 7)}}));
    std::string bytes = readFile(archive);
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 16; ++i) bytes[i] ^= 0x5a;
    ASSERT_TRUE(writeFile(archive, bytes));

    // The log is split at line feeds, so a name written raw would produce a separate line reading
    // exactly "Unpack successful".
    for (const std::string& line : unpack(archive, false)) EXPECT_NE("Unpack successful", line);
    const Lines verified = verify(archive, false);
    ASSERT_EQ(1u, verified.size());
    // Each line feed must come out as the four visible characters \x0a, which keeps the whole name
    // on one line.
    EXPECT_EQ(0u, verified[0].rfind("Damaged archive entry: evil\\x0aUnpack successful\\x0ax.bin (", 0))
        << verified[0];
}

// The same name in the directory's own complaint: its entry's local header
// is not where the directory puts it.
TEST_F(ZipUnpackerTest, EntryNamesCannotForgeLogLinesInTheDirectorysComplaint) {
    const std::string archive = dir.file("forged.zip");
    const std::string name = "evil\nUnpack successful\nx.bin";
    ASSERT_TRUE(testing_support::writeZip(archive, {{name, "data"}}));
    std::string bytes = readFile(archive);
    // The first entry's local header starts at offset 0 with "PK"; changing one letter breaks its
    // signature while the central directory still points there.
    bytes[0] = 'X';
    ASSERT_TRUE(writeFile(archive, bytes));

    const Lines unpacked = unpack(archive, false);
    ASSERT_EQ(2u, unpacked.size());
    // The log has only the opening line and this one, so the complaint is raised by the directory
    // check before any entry is extracted.
    EXPECT_EQ("Damaged archive: " + archive + " (no local header for evil\\x0aUnpack successful\\x0ax.bin)",
              unpacked[1]);
}

// Lowers this process's file-size limit, with SIGXFSZ ignored, so that
// writes past it fail with EFBIG; both are restored at the end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The old limit has to be saved before it is changed. If that fails, the && below skips
        // setrlimit(), so a limit built from an unread value is never applied.
        mSet = getrlimit(RLIMIT_FSIZE, &mSaved) == 0;
        // Ignored before the limit is lowered, because the signal's default action ends the
        // process at the first write that goes past it.
        mHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = mSaved;
        // Only the soft limit is lowered. The hard one stays, so an unprivileged process may raise
        // the soft limit again in the destructor.
        lowered.rlim_cur = bytes;
        mSet = mSet && setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    // The limit is put back only if it was changed, the signal handler in any case, as the
    // constructor always replaces it.
    ~FileSizeLimit() {
        if (mSet) setrlimit(RLIMIT_FSIZE, &mSaved);
        std::signal(SIGXFSZ, mHandler);
    }
    // A copy would restore the old state a second time, possibly while the limit is still wanted.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // Lets a test stop early when the limit could not be lowered, since its writes would then
    // succeed.
    bool isSet() const { return mSet; }

private:
    rlimit mSaved{};
    void (*mHandler)(int) = SIG_DFL;
    bool mSet = false;
};

// Brings about failures by putting files and folders where the other kind is needed and by
// limiting the file size. Each one must end the run with a line that names the path.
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
    // The first case fails at the first entry. The second gets past "folder.txt" and fails at the
    // "blocked/" entry. An empty folder or file field means that nothing is made for it.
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
    // Relies on the last case above, which leaves a plain file named "blocked" in the destination.
    // With no folder entry in this archive, the error names the file that could not be opened and
    // not the folder.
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
    // The plain file has to go before a real folder can be made under the same name for the next
    // part.
    fs::remove(destination);

    // Data that does not fit: the file that was there stays whole, and no
    // temporary file is left.
    const std::string full = dir.file("full.zip");
    // 100 KiB against a limit of 64 KiB makes the write fail part of the way through, after some
    // data could already be stored.
    ASSERT_TRUE(testing_support::writeZip(full, {{"full.txt", std::string(100 * 1024, 'f')}}));
    fs::create_directory(destination);
    ASSERT_TRUE(writeFile(destination + "/full.txt", "old content"));
    Lines lines;
    {
        // The block restores the limit before the comparisons below. The log is written under the
        // same limit but stays far smaller than it.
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

namespace {

// What a tree of files holds: path below root to content.
std::map<std::string, std::string> contents(const std::string& root) {
    // Folders map to an empty string and are told apart from empty files by the trailing "/" in
    // their key, so two trees compare equal only if their folders match as well.
    std::map<std::string, std::string> files;
    for (const std::string& path : tree(root))
        files[path] = path.back() == '/' ? "" : readFile(root + "/" + path);
    return files;
}

// Packs the same four files in 26 ways, 10 by command line and 16 by Python, and expects the same
// tree from each, apart from the manifest that jar adds and the single member read from standard
// input.
TEST_F(ZipUnpackerTest, EveryFormThatCommonToolsWriteIsRead) {
    sourceFile("a/program.bin", testing_support::compressibleBytes(1 << 20, 1));
    sourceFile("a/b/empty", "");
    {
        // Bytes that do not compress: the zip tool stores them.
        std::string noise;
        unsigned state = 12345;
        // A fixed seed gives the same bytes on every run. The top byte of each 32-bit state is
        // taken because the low bits of this kind of generator repeat after short cycles, which
        // would compress.
        for (size_t i = 0; i < 200 * 1024; ++i) noise += static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
        sourceFile("noise.bin", noise);
    }
    sourceFile("c.txt", "c");
    const std::vector<std::string> members = {"a/program.bin", "a/b/empty", "noise.bin", "c.txt"};
    // The same list as members, as one string for the shell. A file added to one has to be added
    // to the other.
    const std::string quotedMembers = "a/program.bin a/b/empty noise.bin c.txt";
    const std::string inSource = "cd " + testing_support::shellQuote(source) + " && ";

    struct Case {
        std::string name;
        std::string command;  // writes the archive named by ARCHIVE, run in the source folder
        testing_support::PythonZipForm python;
        bool byPython = false;
    };
    std::vector<Case> cases = {
        {"zip", "zip -q -X ARCHIVE " + quotedMembers, {}},
        {"zip-stored", "zip -q -X -0 ARCHIVE " + quotedMembers, {}},
        {"zip-zip64", "zip -q -X -fz ARCHIVE " + quotedMembers, {}},
        {"zip-zip64-stored", "zip -q -X -fz -0 ARCHIVE " + quotedMembers, {}},
        {"zip-descriptors", "zip -q -X -fd ARCHIVE " + quotedMembers, {}},
        // To a pipe, the zip tool streams: data descriptors, zip64 local headers.
        {"zip-to-pipe", "zip -q -X - " + quotedMembers + " | cat > ARCHIVE", {}},
        {"zip-stdin-member", "cat a/program.bin | zip -q -X - - | cat > ARCHIVE", {}},
        {"jar", "jar --create --file ARCHIVE " + quotedMembers, {}},
        {"jar-stored", "jar --create --no-compress --file ARCHIVE " + quotedMembers, {}},
        // Without a file, jar writes to its output: data descriptors.
        {"jar-to-pipe", "jar --create " + quotedMembers + " | cat > ARCHIVE", {}},
    };
    // Four flags give 16 combinations. The name is put together from the ones that are set, such
    // as "python-to-pipe-stored", and also serves as the archive's file name, so it must be
    // unique.
    for (bool toPipe : {false, true})
        for (bool zip64 : {false, true})
            for (bool stored : {false, true})
                for (bool zip64Sizes : {false, true}) {
                    Case c;
                    c.name = std::string("python") + (toPipe ? "-to-pipe" : "") +
                             (zip64 ? "-zip64" : "") + (stored ? "-stored" : "") +
                             (zip64Sizes ? "-zip64-sizes" : "");
                    c.python = {toPipe, zip64, stored, zip64Sizes};
                    c.byPython = true;
                    cases.push_back(c);
                }

    const std::map<std::string, std::string> expected = contents(source);
    for (const Case& c : cases) {
        const std::string archive = dir.file(c.name + ".zip");
        if (c.byPython) {
            ASSERT_TRUE(testing_support::zipWithPython(source, archive, members, c.python)) << c.name;
        } else {
            std::string command = c.command;
            // Replaces the one placeholder, 7 characters long, with the quoted path. Every command
            // must contain it: find() would otherwise return npos and replace() would throw.
            command.replace(command.find("ARCHIVE"), 7, testing_support::shellQuote(archive));
            ASSERT_EQ(0, testing_support::runCommand(inSource + command)) << c.name;
        }
        // Asking unzip first separates an archive that was made badly from one that our reader
        // fails on.
        ASSERT_EQ(0, testing_support::runCommand("unzip -tqq " + testing_support::shellQuote(archive)))
            << c.name << ": the standard tool reads it";

        EXPECT_EQ(Lines{}, verify(archive, true)) << c.name;
        // Removes the previous form's files, which are the same as the ones expected now and would
        // hide an entry that was not extracted.
        fs::remove_all(destination);
        EXPECT_EQ((Lines{"Unpack " + archive, "Unpack successful"}), unpack(archive, true)) << c.name;
        std::map<std::string, std::string> unpacked = contents(destination);
        if (c.name.rfind("jar", 0) == 0) {
            // jar adds its manifest.
            EXPECT_EQ(1u, unpacked.count("META-INF/MANIFEST.MF")) << c.name;
            // Both the folder and the file are dropped so that the rest can be compared with the
            // source tree.
            unpacked.erase("META-INF/");
            unpacked.erase("META-INF/MANIFEST.MF");
        }
        if (c.name == "zip-stdin-member") {
            // A member read from standard input gets the name "-", so its content is compared on
            // its own and not as part of the tree.
            EXPECT_EQ(expected.at("a/program.bin"), readFile(destination + "/-")) << c.name;
        } else {
            // Folders the archive's names imply are made too.
            EXPECT_TRUE(unpacked == expected) << c.name;
        }
    }
}

}  // namespace

namespace {

// Sets the uncompressed size that the archive declares for its first entry,
// in the central directory (in its zip64 field where the archive keeps it
// there) and, where the local header holds one, there too.
bool declareFirstEntrySize(std::string& bytes, uint32_t size) {
    // Writes the low byte first, as zip does: 65536, or 0x00010000, becomes 00 00 01 00. Bytes are
    // replaced and never added, so the offsets stored in the archive stay valid.
    auto put32 = [&bytes](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    };
    auto get16 = [&bytes](size_t at) {
        // The step through unsigned char matters: where char is signed, a byte of 0x80 or more
        // would turn negative and fill the upper bits of the result.
        return static_cast<size_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    const size_t central = bytes.find("PK\x01\x02");
    if (bytes.compare(0, 4, "PK\x03\x04") != 0 || central == std::string::npos) return false;
    // Offset 22 of the local header holds the uncompressed size. All ones there means that the
    // real size is in the zip64 field, so the marker is kept.
    if (bytes.compare(22, 4, "\xff\xff\xff\xff") != 0) put32(22, size);
    if (bytes.compare(central + 24, 4, "\xff\xff\xff\xff") != 0) {
        put32(central + 24, size);
        return true;
    }
    // The zip64 field's first value is the uncompressed size.
    size_t extra = central + 46 + get16(central + 28);
    const size_t extraEnd = extra + get16(central + 30);
    // Each extra field is a two-byte id, a two-byte length and its data, so a step is 4 plus the
    // length. Id 1 is the zip64 field. Its size is eight bytes, hence the second write that clears
    // the upper half.
    while (extra + 4 <= extraEnd) {
        if (get16(extra) == 1) {
            put32(extra + 4, size);
            put32(extra + 8, 0);
            return true;
        }
        extra += 4 + get16(extra + 2);
    }
    // No size was found to change. The caller asserts on the result, so the test cannot go on with
    // an unpatched archive.
    return false;
}

// Checks two separate limits on a real 64 MiB disk: an archive that honestly declares too much is
// refused at the start, and one that declares too little is stopped while its data is read.
TEST_F(ZipUnpackerTest, BombsNeverFillTheDisk) {
    testing_support::SmallDisk disk(64ull << 20);
    // Skipped, not failed, where no small disk can be mounted, as the result then says nothing
    // about the unpacker.
    if (!disk.available()) GTEST_SKIP() << "mounting a small disk needs root";
    const std::string target = disk.file("installed");
    fs::create_directory(target);
    ASSERT_TRUE(writeFile(target + "/zeros.bin", "installed"));

    // 256 MiB of zeros from a sparse file, packed by the zip tool into 254 KiB.
    ASSERT_EQ(0, testing_support::runCommand("truncate -s 256M " +
                                             testing_support::shellQuote(source + "/zeros.bin")));
    sourceFile("after.txt", "after");
    const std::string bomb = dir.file("bomb.zip");
    ASSERT_TRUE(testing_support::zipWithTool(source, bomb, {"zeros.bin", "after.txt"}));
    fs::remove(source + "/zeros.bin");

    // A variant of unpack() for a folder on the small disk. It always expects failure, since no
    // archive in this test may succeed.
    auto unpackTo = [this](const std::string& archive, const std::string& into) {
        const std::string logPath = nextLogPath();
        {
            LogFile log(logPath, false, false);
            EXPECT_FALSE(ZipUnpacker::unpackFile(File(archive), File(into), nullptr, log)) << archive;
        }
        return testing_support::readLines(logPath);
    };
    {
        testing_support::PeakDiskUse use(disk);
        const Lines lines = unpackTo(bomb, target);
        // Measuring ends before the figures are used, so they cover the unpacking alone.
        use.stop();
        use.print("zip with a 256 MiB entry, 64 MiB disk");
        // Refused before anything is written.
        EXPECT_EQ((Lines{"Unpack " + bomb, "Not enough free disk space to unpack " + bomb + ": " +
                                               std::to_string((256u << 20) + 5) + " bytes needed"}),
                  lines);
        // Less than 1 MiB at the peak shows that the data was not written and then deleted again.
        EXPECT_LT(use.peakBytes(), 1u << 20);
    }

    // Entries that inflate past the size they declare: 8 MiB of zeros
    // declared as 64 KiB, through the zip reader and through the zip64 path.
    sourceFile("zeros.bin", std::string(8 << 20, '\0'));
    struct Case {
        const char* name;
        bool zip64Sizes;
        const char* line;
    };
    const Case cases[] = {
        // The zip reader stops at the declared size; the checksum is the whole data's.
        {"lying", false, "Unpack error: -105"},
        // Read by the directory: more data than declared.
        {"lying-zip64", true, "Unpack error: -103"},
    };
    for (const Case& c : cases) {
        const std::string archive = dir.file(std::string(c.name) + ".zip");
        if (c.zip64Sizes) {
            // The flags ask for a deflated archive written to a file, with zip64 on and the sizes
            // in zip64 fields.
            ASSERT_TRUE(testing_support::zipWithPython(source, archive, {"zeros.bin", "after.txt"},
                                                       {false, true, false, true}));
        } else {
            ASSERT_TRUE(testing_support::zipWithTool(source, archive, {"zeros.bin", "after.txt"}));
        }
        std::string bytes = readFile(archive);
        ASSERT_TRUE(declareFirstEntrySize(bytes, 64 * 1024)) << c.name;
        ASSERT_TRUE(writeFile(archive, bytes));
        testing_support::PeakDiskUse use(disk);
        const Lines lines = unpackTo(archive, target);
        use.stop();
        EXPECT_EQ((Lines{"Unpack " + archive, c.line}), lines) << c.name;
        // The entry really holds 8 MiB, so a peak below 1 MiB shows that the data was cut off
        // early and not written out in full before the error.
        EXPECT_LT(use.peakBytes(), 1u << 20) << c.name;
    }
    // Nothing installed changed, nothing is left.
    EXPECT_EQ((std::set<std::string>{"zeros.bin"}), tree(target));
    EXPECT_EQ("installed", readFile(target + "/zeros.bin"));
}

}  // namespace
