/*
 * Exercises File and the two free path functions, mostly on real files in a TempDir that each test
 * builds for itself. Results are checked from outside with std::filesystem, readFile or lstat
 * where possible, so that a mistake in File cannot confirm itself. Expected search results are
 * built from readdir or sorted, because the order of a directory listing belongs to the file
 * system. Checks that depend on mode bits run as an unprivileged user, since root passes them.
 * Tests that change the current directory or HOME put them back before comparing, and launch tests
 * end the LogFile's scope before reading its text.
 */
#include "util/File.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/TempDir.h"
#include "testing/Unprivileged.h"
#include "util/LogFile.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::runCommand;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// The three bytes LogFile writes when it opens its file; logLines() takes them off again.
const std::string kMark = "\xEF\xBB\xBF";

// Uses lstat, which looks at the entry itself. A link whose target is gone still counts as present
// here, while fs::exists would follow it and answer false, so only this can show that remove()
// took the link away.
bool somethingAt(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Entry names of a directory in the order the file system returns them.
std::vector<std::string> listingOrder(const std::string& directory) {
    // Stays empty when the directory cannot be opened, so a wrong path shows up as a mismatch in
    // the caller's comparison.
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            // Copied at once, because the next readdir() may overwrite the entry it returned.
            std::string name = entry->d_name;
            // readdir also reports the directory itself and its parent, which findFiles is not
            // expected to list. Other names with a leading dot stay in.
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// File has no equality operator, so searches are compared by path, in the order found.
std::vector<std::string> pathsOf(const std::vector<File>& files) {
    std::vector<std::string> paths;
    for (const File& file : files) paths.push_back(file.getPath());
    return paths;
}

// Runs each input through the free function and then shows that the constructor applies the same
// normalising.
TEST(FileTest, SanitizeFilePath) {
    struct Case {
        const char* input;
        bool stripLeadingSlashes;
        const char* expected;
    };
    // The pair "//x//" tells the two modes apart: trailing slashes go in both, leading ones only
    // when asked. A lone "/" counts as trailing and leaves an empty path. In "a\\\\b" the two
    // backslashes become two slashes, since inner runs are not collapsed.
    const Case cases[] = {
        {"C:\\data\\logs\\", false, "C:/data/logs"},
        {"/", false, ""},
        {"//x//", true, "x"},
        {"//x//", false, "//x"},
        {"///", true, ""},
        {"", false, ""},
        {"/opt/app/", false, "/opt/app"},
        {"a\\\\b", false, "a//b"},
        {"a/./b/../c", false, "a/./b/../c"},  // nothing is resolved
        {"~/x", false, "~/x"},                // nor expanded
        {"relative/", true, "relative"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, sanitizeFilePath(c.input, c.stripLeadingSlashes))
            << c.input << (c.stripLeadingSlashes ? " (stripped)" : "");
    EXPECT_EQ("C:/data/logs", File("C:\\data\\logs\\").getPath());
    // Root is held as an empty path. Joining still works, because "" plus "/" plus "x" gives "/x".
    EXPECT_EQ("", File("/").getPath());
}

TEST(FileTest, JoinsADirectoryAndAName) {
    struct Case {
        const char* directory;
        const char* name;
        const char* expected;
    };
    // A trailing slash on the directory is lost, but a leading one on the name is kept, so "a/"
    // and "/b" give "a", "/" and "/b", that is "a//b". An empty directory yields the absolute
    // "/x", not a relative "x".
    const Case cases[] = {
        {"/opt/app/", "bin\\java", "/opt/app/bin/java"},
        {"/", "x", "/x"},
        {"a", "", "a"},
        {"a", "b/", "a/b"},
        {"a/", "/b", "a//b"},
        {"a", "/", "a"},  // the name normalises to nothing
        {"", "x", "/x"},
        {"/work", ".hidden", "/work/.hidden"},
    };
    // The two routes differ in order: the constructor normalises the name before joining, the free
    // function joins first. For "a" and "/" the first sees an empty name and adds nothing, the
    // second makes "a//" and trims it; both end at "a".
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, File(File(c.directory), c.name).getPath()) << c.directory << " + " << c.name;
        // The free function, given the name as it is, joins to the same path.
        EXPECT_EQ(c.expected, createPathFromFileAndPath(File(c.directory), c.name))
            << c.directory << " + " << c.name;
    }
    // The trailing backslash becomes a slash and is removed, while the leading slash survives next
    // to the joining one.
    EXPECT_EQ("a//b", createPathFromFileAndPath(File("a"), "/b\\"));
}

// The source stream is open while it is copied, so a copy that shared or reopened it would be
// noticed.
TEST(FileTest, CopiesTakeThePathButNeverTheStream) {
    TempDir temp;
    File first(temp.file("first"));
    ASSERT_TRUE(first.openFile(std::ios::out | std::ios::binary | std::ios::trunc));
    ASSERT_TRUE(first.isFileOpen());

    File copy(first);
    EXPECT_EQ(first.getPath(), copy.getPath());
    EXPECT_FALSE(copy.isFileOpen());

    // Assignment replaces the path only: the open stream still writes to "first".
    File other(temp.file("second"));
    // From here getPath() names "second" while the open stream still belongs to "first"; the two
    // agree again only after the next open.
    first = other;
    EXPECT_EQ(temp.file("second"), first.getPath());
    EXPECT_TRUE(first.isFileOpen());
    first.write("abc", 3);
    // Closing writes out what the stream still buffers, which must happen before the file is read
    // back.
    first.close();
    EXPECT_EQ("abc", readFile(temp.file("first")));
    // Taking over a path does not create anything on disk.
    EXPECT_FALSE(fs::exists(temp.file("second")));
}

// Covers the three outcomes of openFile(): refused with false, true but still closed, and open.
TEST(FileTest, OpenWriteAndClose) {
    TempDir temp;
    fs::create_directory(temp.file("dir"));

    File directory(temp.file("dir"));
    // A directory at the path is the one case that answers false.
    EXPECT_FALSE(directory.openFile(std::ios::out | std::ios::binary));
    EXPECT_FALSE(directory.isFileOpen());
    // With no file open both calls must do nothing, rather than fail or touch the directory.
    directory.write("x", 1);
    directory.flush();
    EXPECT_TRUE(fs::is_directory(temp.file("dir")));

    File inMissingFolder(temp.file("missing/file"));
    // True does not mean open: the parent folder is missing, so only isFileOpen() tells the caller
    // that it failed.
    EXPECT_TRUE(inMissingFolder.openFile(std::ios::out | std::ios::binary));
    EXPECT_FALSE(inMissingFolder.isFileOpen());
    inMissingFolder.write("dropped", 7);
    // Opening for writing makes the file at most, not the folders above it.
    EXPECT_FALSE(fs::exists(temp.file("missing")));

    File file(temp.file("data"));
    ASSERT_TRUE(file.openFile(std::ios::out | std::ios::binary | std::ios::trunc));
    ASSERT_TRUE(file.isFileOpen());
    // The size is passed along, so the zero byte in the middle is written like the others.
    file.write("a\0b", 3);
    file << "text" << 12;
    file.flush();
    // Nine bytes: three from write(), four from "text" and two from the number. The length is
    // given because a string built from the literal alone would end at the zero byte. The file is
    // still open, so flush() by itself must have brought them to disk.
    EXPECT_EQ(std::string("a\0btext12", 9), readFile(temp.file("data")));
    file.close();
    EXPECT_FALSE(file.isFileOpen());

    // Reopening, here for appending, starts over on the same path.
    ASSERT_TRUE(file.openFile(std::ios::out | std::ios::binary | std::ios::app));
    ASSERT_TRUE(file.isFileOpen());
    file << "+";
    file.close();
    // The nine earlier bytes are kept and "+" makes ten, since std::ios::app does not empty the
    // file.
    EXPECT_EQ(std::string("a\0btext12+", 10), readFile(temp.file("data")));
}

TEST(FileTest, Queries) {
    TempDir temp;
    fs::create_directory(temp.file("dir"));
    ASSERT_TRUE(writeFile(temp.file("file"), "x"));
    // The relative target is resolved from the folder that holds the link, so it reaches the "dir"
    // made above.
    fs::create_directory_symlink("dir", temp.file("dirLink"));
    fs::create_symlink("missing", temp.file("dangling"));

    struct Case {
        const char* name;
        bool exists;
        bool directory;
        bool file;
    };
    // Queries follow links: "dirLink" answers like the directory it leads to, and "dangling"
    // answers like a path that does not exist, although the link itself is there.
    const Case cases[] = {
        {"dir", true, true, false},      {"file", true, false, true},
        {"dirLink", true, true, false},  {"dangling", false, false, false},
        {"missing", false, false, false},
    };
    for (const Case& c : cases) {
        File f(temp.file(c.name));
        EXPECT_EQ(c.exists, f.exist()) << c.name;
        EXPECT_EQ(c.directory, f.isDirectory()) << c.name;
        EXPECT_EQ(c.file, f.isFile()) << c.name;
    }
    EXPECT_TRUE(File(temp.file("dir")).isWriteable());
    EXPECT_TRUE(File(temp.file("file")).isWriteable());
    EXPECT_FALSE(File(temp.file("missing")).isWriteable());
    // Root may write anywhere: the permission is checked as a plain user,
    // who owns the folder, so that only its mode keeps it from writing.
    ASSERT_TRUE(testing_support::giveToUnprivilegedUser(temp.path()));
    // The check reports through its string: empty means passed, and otherwise EXPECT_EQ prints the
    // reason.
    EXPECT_EQ("", testing_support::checkAsUnprivilegedUser([&]() -> std::string {
        if (!File(temp.file("dir")).isWriteable()) return "the own folder is not writeable";
        // Mode 0555 takes the write bit from the owner too, so the same folder must change its
        // answer.
        fs::permissions(temp.file("dir"), fs::perms(0555));
        if (File(temp.file("dir")).isWriteable()) return "a folder of mode 0555 is writeable";
        return "";
    }));
}

// The steps build on each other: mkDirs() creates "a", which mkDir() needs later.
TEST(FileTest, MakeDirectories) {
    TempDir temp;
    // mkDir() makes a single level and "a" is still missing.
    EXPECT_FALSE(File(temp.file("a/b")).mkDir());
    EXPECT_TRUE(File(temp.file("a/b/c")).mkDirs());
    EXPECT_TRUE(fs::is_directory(temp.file("a/b/c")));
    // Nothing is left to create, yet the answer is true, because the directory exists afterwards.
    EXPECT_TRUE(File(temp.file("a/b/c")).mkDirs());
    EXPECT_TRUE(File(temp.file("a/d")).mkDir());
    EXPECT_TRUE(fs::is_directory(temp.file("a/d")));
}

TEST(FileTest, RemoveLeavesWhatALinkPointsTo) {
    TempDir temp;
    fs::create_directories(temp.file("jdk/bin"));
    ASSERT_TRUE(writeFile(temp.file("jdk/bin/java"), "binary"));
    fs::create_directories(temp.file("app/runtime/jre-x64"));
    ASSERT_TRUE(writeFile(temp.file("app/runtime/jre-x64/file"), "x"));
    // This link sits deep inside the tree to be removed. A removal that walked through it would
    // delete jdk/bin/java, which the last checks look for.
    fs::create_directory_symlink(temp.file("jdk"), temp.file("app/runtime/jre-x64/17"));
    fs::create_directory_symlink(temp.file("jdk"), temp.file("app/jdkLink"));

    // Here the link is itself the path given to remove(), a separate case from meeting one during
    // the walk.
    EXPECT_TRUE(File(temp.file("app/jdkLink")).remove());
    EXPECT_FALSE(somethingAt(temp.file("app/jdkLink")));
    EXPECT_TRUE(File(temp.file("app/runtime")).remove());
    EXPECT_FALSE(somethingAt(temp.file("app/runtime")));
    EXPECT_EQ("binary", readFile(temp.file("jdk/bin/java")));
    EXPECT_FALSE(File(temp.file("app/runtime")).remove()) << "already gone";
}

TEST(FileTest, MoveRefusesAnExistingDestinationAndKeepsItsPath) {
    TempDir temp;
    ASSERT_TRUE(writeFile(temp.file("tmpLauncher.tmp"), "new"));
    ASSERT_TRUE(writeFile(temp.file("launcher.jar"), "old"));
    File download(temp.file("tmpLauncher.tmp"));

    // A plain rename would silently replace the old file on POSIX systems, so the refusal has to
    // come from move() itself.
    EXPECT_FALSE(download.move(temp.file("launcher.jar")));
    EXPECT_EQ("old", readFile(temp.file("launcher.jar")));

    // A caller that wants to replace the file this way removes it first; replace() does it in one
    // step.
    ASSERT_TRUE(File(temp.file("launcher.jar")).remove());
    EXPECT_TRUE(download.move(temp.file("launcher.jar")));
    EXPECT_EQ("new", readFile(temp.file("launcher.jar")));
    // move() is const and leaves the File on its old path, so exist() is false afterwards. To go
    // on with the moved file, make a File for the destination.
    EXPECT_EQ(temp.file("tmpLauncher.tmp"), download.getPath());
    EXPECT_FALSE(download.exist());
}

TEST(FileTest, SetExecutableFlagAllowsOnlyTheOwnerToWrite) {
    TempDir temp;
    ASSERT_TRUE(writeFile(temp.file("java"), "x"));
    // Starts from 0600, so that the expected mode can only come from the call.
    fs::permissions(temp.file("java"), fs::perms(0600));
    File(temp.file("java")).setExecutableFlag();
    // The mask keeps the set-user-id, set-group-id and sticky bits as well, so one of those set by
    // mistake would fail the comparison.
    EXPECT_EQ(fs::perms(0755), fs::status(temp.file("java")).permissions() & fs::perms::mask);
    File(temp.file("missing")).setExecutableFlag();  // ignored
}

TEST(FileTest, CreateDirectoryAndGetFullPath) {
    TempDir temp;
    // The method resolves links in the whole path, and the temporary directory may itself lie
    // behind one, so the expected paths start from its canonical form.
    const std::string base = fs::canonical(temp.path()).string();
    fs::create_directories(temp.file("real"));
    fs::create_directory_symlink(temp.file("real"), temp.file("link"));

    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {temp.file("new/deeper"), base + "/new/deeper"},            // created
        {temp.path() + "//./real/../real/", base + "/real"},        // standardised
        {temp.file("link"), base + "/real"},                        // link resolved
        {temp.file("link/made"), base + "/real/made"},              // created through the link
    };
    // The rows share one tree and run in order, creating directories as they go.
    for (const Case& c : cases) EXPECT_EQ(c.expected, File(c.input).createDirectoryAndGetFullPath()) << c.input;
    EXPECT_TRUE(fs::is_directory(temp.file("new/deeper")));
    // "made" was asked for below the link, and has to turn up in the directory the link leads to.
    EXPECT_TRUE(fs::is_directory(temp.file("real/made")));

    // Nothing can be made below a file: the path comes back unchanged.
    ASSERT_TRUE(writeFile(temp.file("file"), "x"));
    EXPECT_EQ(temp.file("file/sub"), File(temp.file("file/sub")).createDirectoryAndGetFullPath());

    // A relative path is taken from the current directory.
    const fs::path here = fs::current_path();
    // The current directory belongs to the whole process, so it is changed only around the call.
    fs::current_path(temp.path());
    std::string relative = File("rel/./x").createDirectoryAndGetFullPath();
    fs::current_path(here);
    EXPECT_EQ(base + "/rel/x", relative);
}

TEST(FileTest, CreateDirectoryAndGetFullPathExpandsTildeFirst) {
    TempDir home;
    // The current directory during the call. If the directory were created before "~" is expanded,
    // a folder with that literal name would appear in here.
    TempDir work;
    // getenv returns null when HOME is not set, and a std::string must not be built from null. The
    // value is copied because setenv may invalidate the pointer.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.path().c_str(), 1);
    const fs::path here = fs::current_path();
    fs::current_path(work.path());
    std::string full = File("~/games/orvanta").createDirectoryAndGetFullPath();
    fs::current_path(here);
    setenv("HOME", savedHome.c_str(), 1);

    EXPECT_EQ(fs::canonical(home.path()).string() + "/games/orvanta", full);
    EXPECT_TRUE(fs::is_directory(home.file("games/orvanta")));
    EXPECT_FALSE(fs::exists(work.file("~")));  // no literal "~" folder
}

TEST(FileTest, FindFilesByKind) {
    TempDir temp;
    fs::create_directory(temp.file("runtime"));
    ASSERT_TRUE(writeFile(temp.file("launcher.jar"), "x"));

    struct Case {
        File::FileSearchType type;
        std::vector<std::string> expected;
    };
    // One entry of each kind fixes the expected order without a listing: in a combined search the
    // directory comes before the file.
    const Case cases[] = {
        {File::DIRECTORIES_ONLY, {temp.file("runtime")}},
        {File::FILES_ONLY, {temp.file("launcher.jar")}},
        {File::FILES_AND_DIRECTORIES, {temp.file("runtime"), temp.file("launcher.jar")}},
    };
    for (const Case& c : cases) {
        std::vector<File> found;
        File(temp.path()).findFiles(c.type, FindFilesPatterns::mAllFiles, false, found);
        EXPECT_EQ(c.expected, pathsOf(found)) << c.type;
    }
}

TEST(FileTest, FindFilesKeepsListingOrderDirectoriesFirst) {
    TempDir temp;
    // Hidden names take part in both groups, so leaving out entries with a leading dot would be
    // noticed.
    for (const char* name : {"d1", "d2", ".hiddenDir", "d3"}) fs::create_directory(temp.file(name));
    for (const char* name : {"f1", ".hidden", "f2", "f3"}) ASSERT_TRUE(writeFile(temp.file(name), ""));

    std::vector<std::string> directories;
    std::vector<std::string> files;
    // Splits the listing by kind without sorting, so each group keeps the order readdir gave.
    for (const std::string& name : listingOrder(temp.path()))
        (fs::is_directory(temp.file(name)) ? directories : files).push_back(temp.file(name));
    std::vector<std::string> expected = directories;
    expected.insert(expected.end(), files.begin(), files.end());

    // An entry put in beforehand shows that results are appended and the vector is not cleared.
    std::vector<File> found = {File("already there")};
    File(temp.path()).findFiles(File::FILES_AND_DIRECTORIES, FindFilesPatterns::mAllFiles, false, found);
    // Stops the test here if the vector is empty, as front() and erase() below would then be
    // undefined.
    ASSERT_FALSE(found.empty());
    EXPECT_EQ("already there", found.front().getPath());
    found.erase(found.begin());
    EXPECT_EQ(expected, pathsOf(found));
}

TEST(FileTest, FindFilesWithTheCleanUpPatterns) {
    TempDir temp;
    // "tmpdir" contains "tmp" without ending in "_tmp", so the suffix pattern must pass it over.
    for (const char* name : {"jre_tmp", "tmpdir", "runtime"}) fs::create_directory(temp.file(name));
    // "TMP" must not be found, which pins the match as case-sensitive.
    for (const char* name : {"tmpLauncher.tmp", "x_tmp", "launcher.jar", "TMP"})
        ASSERT_TRUE(writeFile(temp.file(name), ""));

    std::vector<File> directories;
    File(temp.path()).findFiles(File::DIRECTORIES_ONLY, FindFilesPatterns::mFilesSuffixedWith_tmp, false,
                                directories);
    EXPECT_EQ(std::vector<std::string>{temp.file("jre_tmp")}, pathsOf(directories));

    std::vector<File> files;
    File(temp.path()).findFiles(File::FILES_ONLY, FindFilesPatterns::mFilesContainingTmp, false, files);
    std::vector<std::string> paths = pathsOf(files);
    // Two matches come in listing order, which is not fixed, so they are sorted before comparing.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ((std::vector<std::string>{temp.file("tmpLauncher.tmp"), temp.file("x_tmp")}), paths);

    std::vector<File> none;
    // "x_tmp" does begin with x, but this form of pattern is expected to match nothing at all.
    File(temp.path()).findFiles(File::FILES_AND_DIRECTORIES, "self BEGINSWITH 'x'", false, none);
    EXPECT_TRUE(none.empty());
}

TEST(FileTest, FindFilesFollowsLinksToDirectories) {
    TempDir temp;
    fs::create_directories(temp.file("elsewhere/inner"));
    ASSERT_TRUE(writeFile(temp.file("elsewhere/inner/deep"), ""));
    fs::create_directory(temp.file("search"));
    fs::create_directory_symlink(temp.file("elsewhere"), temp.file("search/linked"));
    fs::create_symlink(temp.file("elsewhere/inner/deep"), temp.file("search/fileLink"));
    fs::create_symlink("nowhere", temp.file("search/dangling"));

    std::vector<File> found;
    File(temp.file("search")).findFiles(File::FILES_AND_DIRECTORIES, FindFilesPatterns::mAllFiles, true, found);
    // Found paths run through the link, search/linked/inner and not elsewhere/inner. The link to a
    // file counts as a file and the dangling one is left out. Each level has at most one directory
    // and one file to report, so the order is certain.
    EXPECT_EQ((std::vector<std::string>{temp.file("search/linked"), temp.file("search/linked/inner"),
                                        temp.file("search/linked/inner/deep"), temp.file("search/fileLink")}),
              pathsOf(found));
}

TEST(FileTest, FindFilesRecursesBeforeTheNextEntry) {
    TempDir temp;
    fs::create_directories(temp.file("a/sub"));
    ASSERT_TRUE(writeFile(temp.file("a/inA"), ""));
    ASSERT_TRUE(writeFile(temp.file("a/sub/inSub"), ""));
    fs::create_directory(temp.file("b"));
    ASSERT_TRUE(writeFile(temp.file("top"), ""));

    // Expected order built from the listings: each directory, then what
    // lies inside it, then the next directory, then the files.
    std::vector<std::string> expected;
    // If "a" is listed before "b", the result is a, a/sub, a/sub/inSub, a/inA, b, top. Otherwise
    // "b" moves to the front and the rest stays in that order.
    for (const std::string& name : listingOrder(temp.path())) {
        if (!fs::is_directory(temp.file(name))) continue;
        expected.push_back(temp.file(name));
        if (name == "a") {
            // Only "sub" is taken from the listing; "inA" follows after the loop, because files
            // come after directories at every level, wherever the listing puts them.
            for (const std::string& inner : listingOrder(temp.file("a")))
                if (inner == "sub") expected.insert(expected.end(), {temp.file("a/sub"), temp.file("a/sub/inSub")});
            expected.push_back(temp.file("a/inA"));
        }
    }
    expected.push_back(temp.file("top"));

    std::vector<File> found;
    File(temp.path()).findFiles(File::FILES_AND_DIRECTORIES, FindFilesPatterns::mAllFiles, true, found);
    EXPECT_EQ(expected, pathsOf(found));

    std::vector<File> directoriesOnly;
    File(temp.path()).findFiles(File::DIRECTORIES_ONLY, FindFilesPatterns::mAllFiles, true, directoriesOnly);
    for (const File& f : directoriesOnly) EXPECT_TRUE(f.isDirectory()) << f.getPath();
    // The three are a, a/sub and b: the search goes down into directories even when files are not
    // wanted.
    EXPECT_EQ(3u, directoriesOnly.size());
}

TEST(FileTest, FindFilesInAMissingDirectoryAddsNothing) {
    TempDir temp;
    ASSERT_TRUE(writeFile(temp.file("file"), ""));
    std::vector<File> found = {File("kept")};
    File(temp.file("missing")).findFiles(File::FILES_AND_DIRECTORIES, FindFilesPatterns::mAllFiles, true, found);
    // A regular file has no entries to list, and is not reported as its own match either.
    File(temp.file("file")).findFiles(File::FILES_AND_DIRECTORIES, FindFilesPatterns::mAllFiles, true, found);
    // The five-argument form searches the directory given, not this File's path.
    File(temp.file("missing")).findFiles(File::FILES_ONLY, FindFilesPatterns::mAllFiles, false, found, temp.path());
    EXPECT_EQ((std::vector<std::string>{"kept", temp.file("file")}), pathsOf(found));
}

TEST(FileTest, GetSHA1) {
    TempDir temp;
    fs::create_directory(temp.file("dir"));
    // An empty file has a real hash, that of zero bytes. Only failure gives an empty string.
    ASSERT_TRUE(writeFile(temp.file("empty"), ""));
    ASSERT_TRUE(writeFile(temp.file("abc"), "abc"));

    // FIPS 180-2 test vectors.
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", File(temp.file("empty")).getSHA1());
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", File(temp.file("abc")).getSHA1());
    EXPECT_EQ("", File(temp.file("missing")).getSHA1());
    EXPECT_EQ("", File(temp.file("dir")).getSHA1());
    // Never through a link, never blocked on a FIFO, never endless on a device.
    fs::create_symlink(temp.file("abc"), temp.file("link"));
    fs::create_symlink("/dev/zero", temp.file("zero"));
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
    ASSERT_EQ(0, ::mkfifo(temp.file("fifo").c_str(), 0600));
    // "link" leads to a readable regular file with a known hash, so the empty answer shows that
    // the link was refused, not that reading failed.
    for (const char* name : {"link", "zero", "fifo"})
        EXPECT_EQ("", File(temp.file(name)).getSHA1()) << name;

    // An open stream is closed first, so what was written counts.
    File written(temp.file("written"));
    ASSERT_TRUE(written.openFile(std::ios::out | std::ios::binary | std::ios::trunc));
    // Possibly still in the stream's buffer at this point; getSHA1() has to close the stream
    // before it reads the file.
    written << "abc";
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", written.getSHA1());
    EXPECT_FALSE(written.isFileOpen());

    // Root reads anything: the hash is taken as a plain user who owns the file.
    ASSERT_TRUE(testing_support::giveToUnprivilegedUser(temp.path()));
    EXPECT_EQ("", testing_support::checkAsUnprivilegedUser([&]() -> std::string {
        if (File(temp.file("abc")).getSHA1().empty()) return "the own file has no hash";
        // Taken away only after the first hash succeeded, so that the empty result can be due to
        // the mode alone.
        fs::permissions(temp.file("abc"), fs::perms::none);
        if (!File(temp.file("abc")).getSHA1().empty()) return "an unreadable file has a hash";
        return "";
    }));
}

TEST(FileTest, GetSHA1AgreesWithSha1sum) {
    TempDir temp;
    // 1000003 bytes are 15625 SHA-1 blocks of 64 bytes and 3 bytes more, so both long input and an
    // incomplete last block are covered.
    ASSERT_EQ(0, runCommand("head -c 1000003 /dev/urandom > '" + temp.file("random") + "'"));
    ASSERT_EQ(0, runCommand("sha1sum '" + temp.file("random") + "' | cut -c1-40 > '" + temp.file("sum") + "'"));
    std::string expected = readFile(temp.file("sum"));
    // Forty digits and the line end. The exit status of the pipeline is that of cut, so a failing
    // sha1sum is noticed only by this length.
    ASSERT_EQ(41u, expected.size());
    File random(temp.file("random"));
    EXPECT_EQ(expected.substr(0, 40), random.getSHA1());
    // A second call must start afresh, with nothing left over from the first.
    EXPECT_EQ(expected.substr(0, 40), random.getSHA1()) << "the same again";
}

// The log's text after its byte order mark.
std::string logLines(const std::string& path) {
    std::string text = readFile(path);
    // Without the mark, the returned text gets a prefix that no expectation contains, so the test
    // fails and shows what was there. The comparison also holds for text shorter than the mark,
    // even empty text.
    return text.compare(0, kMark.size(), kMark) == 0 ? text.substr(kMark.size()) : "no mark: " + text;
}

TEST(FileTest, LaunchApplicationRunsTheFileAndLogsIt) {
    TempDir temp;
    const std::string logPath = temp.file("log.txt");
    {
        LogFile log(logPath, false, false);
        File shell("/bin/sh");
        // After "-c" and the script, sh takes the next argument as $0 and the one after it as $1.
        // "first arg" must arrive as one argument despite its space. Waiting for the exit is
        // needed, because the marker is read right afterwards.
        EXPECT_TRUE(shell.launchApplication({"-c", "echo \"$0\" > \"$1\"", "first arg", temp.file("marker")}, "",
                                            true, log));
    }
    EXPECT_EQ("first arg\n", readFile(temp.file("marker")));
    // With no working directory there is no line for it, and the arguments are not logged.
    EXPECT_EQ("Launch file: /bin/sh\n", logLines(logPath));
}

TEST(FileTest, LaunchApplicationInAWorkingDirectory) {
    TempDir temp;
    fs::create_directory(temp.file("work"));
    const std::string logPath = temp.file("log.txt");
    {
        LogFile log(logPath, false, false);
        // "marker" is a relative name, so it lands in the child's working directory and shows that
        // this was set.
        EXPECT_TRUE(File("/bin/sh").launchApplication({"-c", "echo here > marker"}, temp.file("work"), true, log));
    }
    EXPECT_EQ("here\n", readFile(temp.file("work/marker")));
    EXPECT_EQ("Launch directory " + temp.file("work") + "\nLaunch file: /bin/sh\n", logLines(logPath));
}

TEST(FileTest, LaunchApplicationFailuresLogANameAndAReason) {
    TempDir temp;
    ASSERT_TRUE(writeFile(temp.file("notExecutable"), "#!/bin/sh\n"));
    // With no execute bit at all, starting the file is refused even to root, so the test does not
    // depend on who runs it.
    fs::permissions(temp.file("notExecutable"), fs::perms(0644));

    struct Case {
        std::string file;
        std::string workingDirectory;
        std::string expectedLog;
    };
    // The last line of each log names the path at fault. In the third row the program is fine and
    // the working directory is missing, so the reason names the directory.
    const Case cases[] = {
        {temp.file("missing"), "",
         "Launch file: " + temp.file("missing") + "\nLaunchFailed\nNo such file or directory: " +
             temp.file("missing") + "\n"},
        {temp.file("notExecutable"), "",
         "Launch file: " + temp.file("notExecutable") + "\nLaunchFailed\nPermission denied: " +
             temp.file("notExecutable") + "\n"},
        {"/bin/sh", temp.file("noDir"),
         "Launch directory " + temp.file("noDir") + "\nLaunch file: /bin/sh\nLaunchFailed\n"
         "No such file or directory: " + temp.file("noDir") + "\n"},
    };
    for (const Case& c : cases) {
        const std::string logPath = temp.file("log.txt");
        {
            // Opened without append, so each row finds only its own lines although the log path is
            // shared.
            LogFile log(logPath, false, false);
            // Failure has to be reported even when the caller does not wait for the child to exit.
            EXPECT_FALSE(File(c.file).launchApplication({"-c", "exit 0"}, c.workingDirectory, false, log)) << c.file;
        }
        EXPECT_EQ(c.expectedLog, logLines(logPath)) << c.file;
    }
}

}  // namespace
