/*
 * Runs the host file functions against real files and compares what they return with what is then
 * on the disk. The tests that touch files each build a small tree in their own TempDir, mostly
 * with std::filesystem, call one function and look at the result through lstat, readFile or
 * std::filesystem, so the functions do not vouch for themselves. Links recur throughout: queries
 * follow them, while removing and moving act on the link itself. Within a test the steps often
 * build on each other, so their order matters.
 */
#include "host/FileManager.h"

#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/TempDir.h"
#include "testing/Unprivileged.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// lstat looks at the entry itself, so a dangling link counts and a folder or file reached through
// a link does not.
bool linkExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// True for a dangling link too, which a check that follows links would take for an empty place.
// The tests use it to prove that nothing at all is left at a path.
bool somethingAt(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

TEST(FileManagerTest, QueriesFollowLinks) {
    TempDir temp;
    fs::create_directory(temp.file("dir"));
    ASSERT_TRUE(writeFile(temp.file("file"), "x"));
    // The link text "dir" is relative and is resolved from the folder that holds the link,
    // whatever the working directory of the test is.
    fs::create_directory_symlink("dir", temp.file("dirLink"));
    fs::create_symlink("file", temp.file("fileLink"));
    fs::create_symlink("missing", temp.file("dangling"));

    struct Case {
        const char* name;
        bool exists;
        bool directory;
    };
    // A link answers as its target does, so "dirLink" counts as a directory, while "dangling"
    // gives the same answers as "missing".
    const Case cases[] = {
        {"dir", true, true},          {"file", true, false},        {"dirLink", true, true},
        {"fileLink", true, false},    {"dangling", false, false},   {"missing", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.exists, host::fileExists(temp.file(c.name))) << c.name;
        EXPECT_EQ(c.directory, host::isDirectory(temp.file(c.name))) << c.name;
    }
    EXPECT_TRUE(host::isWritableFile(temp.file("file")));
    // A folder counts as writable as well, also when its path ends in a slash.
    EXPECT_TRUE(host::isWritableFile(temp.path() + "/"));
    EXPECT_FALSE(host::isWritableFile(temp.file("missing")));
    // Root may write anywhere: checked as a plain user who owns the file.
    ASSERT_TRUE(testing_support::giveToUnprivilegedUser(temp.path()));
    // The callback returns a reason on failure and an empty string on success. The writable check
    // has to come first, because the next step replaces the mode with 0400 and so takes the
    // owner's write permission away.
    EXPECT_EQ("", testing_support::checkAsUnprivilegedUser([&]() -> std::string {
        if (!host::isWritableFile(temp.file("file"))) return "the own file is not writable";
        fs::permissions(temp.file("file"), fs::perms::owner_read);
        if (host::isWritableFile(temp.file("file"))) return "a read-only file is writable";
        return "";
    }));
}

TEST(FileManagerTest, CreateDirectory) {
    TempDir temp;
    ASSERT_TRUE(writeFile(temp.file("file"), "x"));

    // Has to run before the recursive calls below, which create "a/b" and would let this one
    // succeed.
    EXPECT_FALSE(host::createDirectory(temp.file("a/b/c"), false)) << "parent missing";
    EXPECT_TRUE(host::createDirectory(temp.file("single"), false));
    // An existing folder is a failure without the recursive flag but a success with it, as the
    // second recursive call on "a/b/c" shows.
    EXPECT_FALSE(host::createDirectory(temp.file("single"), false)) << "already there";

    EXPECT_TRUE(host::createDirectory(temp.file("a/b/c"), true));
    EXPECT_TRUE(fs::is_directory(temp.file("a/b/c")));
    EXPECT_TRUE(host::createDirectory(temp.file("a/b/c"), true)) << "already there";
    EXPECT_FALSE(host::createDirectory(temp.file("file"), true)) << "a file is in the way";
    // The parent here is a regular file, so even the recursive form has no way to make the folder.
    EXPECT_FALSE(host::createDirectory(temp.file("file/sub"), true));
}

TEST(FileManagerTest, RemoveDeletesATreeButNeverWhatLinksPointTo) {
    TempDir temp;
    // Outside the tree: a folder and a file that links inside the tree point to.
    fs::create_directories(temp.file("outside/deep"));
    ASSERT_TRUE(writeFile(temp.file("outside/deep/keep.txt"), "keep"));
    ASSERT_TRUE(writeFile(temp.file("outside.txt"), "keep"));

    fs::create_directories(temp.file("tree/sub/.hidden"));
    ASSERT_TRUE(writeFile(temp.file("tree/sub/.hidden/f"), "f"));
    ASSERT_TRUE(writeFile(temp.file("tree/file"), "f"));
    // If removal went through this link, it would delete outside/deep/keep.txt, which is read back
    // at the end.
    fs::create_directory_symlink(temp.file("outside"), temp.file("tree/dirLink"));
    // The same target from one level deeper, so that links met during the descent are covered and
    // not just those at the top.
    fs::create_directory_symlink(temp.file("outside"), temp.file("tree/sub/relativeUp"));
    fs::create_symlink(temp.file("outside.txt"), temp.file("tree/fileLink"));
    // This entry must be recognised without its target. If it were skipped, "tree" would not be
    // empty and could not be removed.
    fs::create_symlink("nowhere", temp.file("tree/dangling"));

    EXPECT_TRUE(host::removeItem(temp.file("tree")));
    EXPECT_FALSE(somethingAt(temp.file("tree")));
    EXPECT_EQ("keep", readFile(temp.file("outside/deep/keep.txt")));
    EXPECT_EQ("keep", readFile(temp.file("outside.txt")));
}

TEST(FileManagerTest, RemovingALinkRemovesOnlyTheLink) {
    TempDir temp;
    fs::create_directory(temp.file("target"));
    ASSERT_TRUE(writeFile(temp.file("target/keep.txt"), "keep"));

    // A runtime folder that is a link to an installed JDK, say.
    fs::create_directory_symlink(temp.file("target"), temp.file("link"));
    EXPECT_TRUE(host::removeItem(temp.file("link")));
    EXPECT_FALSE(linkExists(temp.file("link")));

    // A trailing slash must not make the link count as its target.
    fs::create_directory_symlink(temp.file("target"), temp.file("link2"));
    // With a slash at the end, path lookup goes through the link even for lstat, so the path as
    // given would look like a real folder.
    EXPECT_TRUE(host::removeItem(temp.file("link2") + "/"));
    EXPECT_FALSE(linkExists(temp.file("link2")));

    // Both links pointed to the same folder, so this one check covers both removals.
    EXPECT_EQ("keep", readFile(temp.file("target/keep.txt")));
}

TEST(FileManagerTest, RemoveReportsFailure) {
    TempDir temp;
    // A missing item and an empty path are reported as failures, not as work already done.
    EXPECT_FALSE(host::removeItem(temp.file("missing")));
    EXPECT_FALSE(host::removeItem(""));
    ASSERT_TRUE(writeFile(temp.file("file"), "x"));
    EXPECT_TRUE(host::removeItem(temp.file("file")));
    EXPECT_FALSE(somethingAt(temp.file("file")));
}

TEST(FileManagerTest, MoveRefusesAnExistingDestination) {
    TempDir temp;
    ASSERT_TRUE(writeFile(temp.file("source"), "new"));
    ASSERT_TRUE(writeFile(temp.file("existing"), "old"));
    fs::create_symlink("nowhere", temp.file("dangling"));

    EXPECT_FALSE(host::moveItem(temp.file("source"), temp.file("existing")));
    EXPECT_EQ("old", readFile(temp.file("existing")));
    // A check that follows links would find nothing at "dangling" and let the move replace it. The
    // link itself has to count as an existing destination.
    EXPECT_FALSE(host::moveItem(temp.file("source"), temp.file("dangling")));
    EXPECT_TRUE(linkExists(temp.file("dangling")));
    EXPECT_EQ("new", readFile(temp.file("source")));

    EXPECT_FALSE(host::moveItem(temp.file("missing"), temp.file("elsewhere")));
    EXPECT_FALSE(somethingAt(temp.file("elsewhere")));

    // Succeeds only because the refused moves above left "source" in place.
    EXPECT_TRUE(host::moveItem(temp.file("source"), temp.file("moved")));
    EXPECT_FALSE(somethingAt(temp.file("source")));
    EXPECT_EQ("new", readFile(temp.file("moved")));
}

TEST(FileManagerTest, ReplaceRenamesOverAFileButNeverOverADirectory) {
    TempDir temp;
    ASSERT_TRUE(writeFile(temp.file("new"), "new"));
    ASSERT_TRUE(writeFile(temp.file("installed"), "old"));
    // The content "new" travels from "new" to "installed" and on to "fresh", each step starting
    // from the file that the one before left behind.
    EXPECT_TRUE(host::replaceItem(temp.file("new"), temp.file("installed")));
    EXPECT_EQ("new", readFile(temp.file("installed")));
    EXPECT_FALSE(somethingAt(temp.file("new")));

    EXPECT_TRUE(host::replaceItem(temp.file("installed"), temp.file("fresh"))) << "no destination yet";
    EXPECT_EQ("new", readFile(temp.file("fresh")));

    fs::create_directories(temp.file("folder/inside"));
    // The refusal must leave both sides whole: the source keeps its content and the folder keeps
    // what is inside it.
    EXPECT_FALSE(host::replaceItem(temp.file("fresh"), temp.file("folder")));
    EXPECT_EQ("new", readFile(temp.file("fresh")));
    EXPECT_TRUE(fs::is_directory(temp.file("folder/inside")));
    // A missing source must not cost the destination its content.
    EXPECT_FALSE(host::replaceItem(temp.file("missing"), temp.file("fresh")));
    EXPECT_EQ("new", readFile(temp.file("fresh")));
}

// A fresh folder in the memory file system, removed at the end.
class ShmDir {
public:
    ShmDir() {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array. On failure mPath stays empty, which makes the test skip.
        char pattern[] = "/dev/shm/orvanta-test-XXXXXX";
        if (mkdtemp(pattern) != nullptr) mPath = pattern;
    }
    ~ShmDir() {
        // The overload with an error code reports failure without throwing, as a destructor must
        // not let an exception out.
        std::error_code ignored;
        if (!mPath.empty()) fs::remove_all(mPath, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    ShmDir(const ShmDir&) = delete;
    ShmDir& operator=(const ShmDir&) = delete;
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

// Two paths with the same device number are on the same file system. Zero stands for a failed
// stat.
dev_t deviceOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

TEST(FileManagerTest, MoveCrossesFileSystemsKeepingLinksAsLinks) {
    TempDir temp;
    ShmDir shm;
    // On a single file system a plain rename would do, and the test would show nothing about
    // crossing from one to another.
    if (shm.path().empty() || deviceOf(shm.path()) == deviceOf(temp.path()))
        GTEST_SKIP() << "no second file system at /dev/shm";

    fs::create_directories(temp.file("tree/sub"));
    ASSERT_TRUE(writeFile(temp.file("tree/sub/data"), "payload"));
    ASSERT_TRUE(writeFile(temp.file("tree/tool"), "#!/bin/sh\n"));
    fs::permissions(temp.file("tree/tool"), fs::perms(0755));
    // The text "sub/data" stays valid after the move, because the file it names moves along in the
    // same tree.
    fs::create_symlink("sub/data", temp.file("tree/relativeLink"));
    ASSERT_TRUE(writeFile(temp.file("outside"), "keep"));
    fs::create_symlink(temp.file("outside"), temp.file("tree/absoluteLink"));

    const std::string destination = shm.path() + "/tree";
    ASSERT_TRUE(host::moveItem(temp.file("tree"), destination));
    EXPECT_FALSE(somethingAt(temp.file("tree")));
    EXPECT_EQ("payload", readFile(destination + "/sub/data"));
    // The mask keeps the set-id and sticky bits besides the nine permission bits, so the
    // comparison also fails if one of those appeared.
    EXPECT_EQ(fs::perms(0755), fs::status(destination + "/tool").permissions() & fs::perms::mask);
    ASSERT_TRUE(linkExists(destination + "/relativeLink"));
    EXPECT_EQ("sub/data", fs::read_symlink(destination + "/relativeLink").string());
    ASSERT_TRUE(linkExists(destination + "/absoluteLink"));
    // The link was moved, not the file it points to, which is still at its old place.
    EXPECT_EQ("keep", readFile(temp.file("outside")));

    // And back, as a single file.
    ASSERT_TRUE(writeFile(shm.path() + "/single", "one"));
    ASSERT_TRUE(host::moveItem(shm.path() + "/single", temp.file("single")));
    EXPECT_EQ("one", readFile(temp.file("single")));
    EXPECT_FALSE(somethingAt(shm.path() + "/single"));

    // Refused across file systems too.
    ASSERT_TRUE(writeFile(shm.path() + "/again", "new"));
    // The destination exists since the move back just above, so this must fail with both files
    // unchanged.
    EXPECT_FALSE(host::moveItem(shm.path() + "/again", temp.file("single")));
    EXPECT_EQ("one", readFile(temp.file("single")));
    EXPECT_EQ("new", readFile(shm.path() + "/again"));
}

TEST(FileManagerTest, ContentsOfDirectoryIsShallowAndInFileSystemOrder) {
    TempDir temp;
    fs::create_directories(temp.file("sub/inner"));
    for (const char* name : {"b", ".hidden", "a", "c d"}) ASSERT_TRUE(writeFile(temp.file(name), ""));

    // The expected order is read straight from readdir, since it is neither sorted nor the order
    // of creation. Nothing changes the folder between the two readings, so the lists can be
    // compared entry by entry.
    std::vector<std::string> expected;
    DIR* dir = opendir(temp.path().c_str());
    ASSERT_NE(nullptr, dir);
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") expected.push_back(name);
    }
    closedir(dir);

    std::vector<std::string> names;
    ASSERT_TRUE(host::contentsOfDirectory(temp.path(), names));
    EXPECT_EQ(expected, names);
    // These are "sub", "b", ".hidden", "a" and "c d". The nested "inner" is not listed.
    EXPECT_EQ(5u, names.size());

    // Filled beforehand to show that a failed call empties the list instead of leaving old names
    // in it.
    names = {"left over"};
    EXPECT_FALSE(host::contentsOfDirectory(temp.file("missing"), names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(host::contentsOfDirectory(temp.file("b"), names));
}

TEST(FileManagerTest, SetPermissions) {
    TempDir temp;
    ASSERT_TRUE(writeFile(temp.file("file"), "x"));
    ASSERT_TRUE(host::setPermissions(temp.file("file"), 0750));
    EXPECT_EQ(fs::perms(0750), fs::status(temp.file("file")).permissions() & fs::perms::mask);
    EXPECT_FALSE(host::setPermissions(temp.file("missing"), 0755));
}

}  // namespace
