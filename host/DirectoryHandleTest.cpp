/*
 * Checks DirectoryHandle against a real file system, above all that nothing below a handle is
 * reached through a symbolic link. The fixture makes two sibling folders: handles are opened on
 * inside, and links placed there point to outside, whose kept.txt and listing show whether an
 * operation went through a link. Tests with a table of cases put the case in the failure message.
 * Results on disk are looked at through std::filesystem and the test helpers as well as through
 * the handle, so a wrong answer from the class does not hide itself.
 */
#include "host/DirectoryHandle.h"

#include <filesystem>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using host::DirectoryHandle;
using testing_support::TempDir;
using testing_support::readFile;
using testing_support::writeFile;

// The names directly inside a folder.
std::set<std::string> namesIn(const std::string& folder) {
    // A set, because the order of a listing is unspecified. Hidden names are included, so a
    // temporary file left behind would show; a link is listed by its own name.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class DirectoryHandleTest : public ::testing::Test {
protected:
    DirectoryHandleTest() : inside(dir.file("inside")), outside(dir.file("outside")) {
        fs::create_directories(inside);
        fs::create_directories(outside);
        writeFile(outside + "/kept.txt", "outside");
    }

    // Declared first: members are initialised in this order, and inside and outside are built from
    // dir.
    TempDir dir;
    const std::string inside;
    const std::string outside;
};

TEST_F(DirectoryHandleTest, OpensOnlyExistingDirectories) {
    EXPECT_TRUE(DirectoryHandle(inside).isOpen());
    EXPECT_FALSE(DirectoryHandle(dir.file("missing")).isOpen());
    EXPECT_FALSE(DirectoryHandle(outside + "/kept.txt").isOpen());
    EXPECT_FALSE(DirectoryHandle().isOpen());
    // The caller names the folder itself: a link there is followed.
    fs::create_directory_symlink(outside, dir.file("named-link"));
    EXPECT_TRUE(DirectoryHandle(dir.file("named-link")).isOpen());
}

TEST_F(DirectoryHandleTest, FoldersAreCreatedOpenedOrPutInPlaceOfLinks) {
    fs::create_directory(inside + "/existing");
    writeFile(inside + "/existing/old.txt", "old");
    writeFile(inside + "/file", "a file");
    fs::create_directory_symlink(outside, inside + "/to-folder");
    fs::create_symlink(outside + "/kept.txt", inside + "/to-file");
    fs::create_symlink(dir.file("nowhere"), inside + "/dangling");
    DirectoryHandle root(inside);
    ASSERT_TRUE(root.isOpen());

    struct Case {
        const char* name;
        bool opens;
    };
    // The three links all open, whether they lead to a folder, a file or nowhere, because the link
    // is replaced by a new folder. A regular file is not replaced, and the last four names are no
    // single component.
    const Case cases[] = {
        {"new", true},       {"existing", true}, {"to-folder", true}, {"to-file", true},
        {"dangling", true},  {"file", false},    {"", false},         {".", false},
        {"..", false},       {"a/b", false},
    };
    for (const Case& c : cases) {
        DirectoryHandle folder = root.openOrCreateDirectory(c.name);
        EXPECT_EQ(c.opens, folder.isOpen()) << c.name;
        if (c.opens) {
            // symlink_status does not follow a link, so a link still in place would fail here even
            // if it led to a folder.
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(inside + "/" + c.name))) << c.name;
            // What is made through the handle lands in that real folder.
            DirectoryHandle child = folder.openOrCreateDirectory("child");
            EXPECT_TRUE(child.isOpen()) << c.name;
            EXPECT_TRUE(fs::is_directory(inside + "/" + c.name + "/child")) << c.name;
        }
    }
    // The length 3 keeps the NUL and the b; if the name were cut at the NUL, a folder named a
    // would appear in the listing below.
    EXPECT_FALSE(root.openOrCreateDirectory(std::string("a\0b", 3)).isOpen());
    EXPECT_EQ("old", readFile(inside + "/existing/old.txt"));
    EXPECT_EQ("a file", readFile(inside + "/file"));
    EXPECT_EQ((std::set<std::string>{"dangling", "existing", "file", "new", "to-file",
                                     "to-folder"}),
              namesIn(inside));
    // The links' targets are as they were; nothing was made outside.
    EXPECT_EQ((std::set<std::string>{"kept.txt"}), namesIn(outside));
    EXPECT_EQ("outside", readFile(outside + "/kept.txt"));
    // A folder made through the dangling link would have appeared here.
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
}

TEST_F(DirectoryHandleTest, PendingFileAppearsOnlyWhenCommitted) {
    DirectoryHandle root(inside);
    ASSERT_TRUE(root.isOpen());
    {
        // The inner scope ends without commit, so the destructor has to discard the temporary
        // file.
        DirectoryHandle::PendingFile file(root, "new.txt");
        ASSERT_TRUE(file.isOpen());
        ASSERT_TRUE(file.write("abc", 3));
        // Written so far, but not at its name.
        EXPECT_FALSE(fs::exists(inside + "/new.txt"));
    }
    // Uncommitted: no trace, not even the temporary file.
    EXPECT_TRUE(namesIn(inside).empty());

    DirectoryHandle::PendingFile file(root, "new.txt");
    ASSERT_TRUE(file.isOpen());
    ASSERT_TRUE(file.write("abc", 3));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ("abc", readFile(inside + "/new.txt"));
    EXPECT_EQ((std::set<std::string>{"new.txt"}), namesIn(inside));
    EXPECT_FALSE(file.write("more", 4));
    EXPECT_FALSE(file.commit());
}

TEST_F(DirectoryHandleTest, PendingFileReplacesFilesAndLinksButNotFolders) {
    // 25 bytes against the 3 written later: an overwrite in place without truncation would leave a
    // tail.
    writeFile(inside + "/plain.txt", "a much longer old content");
    // New files are created with 0666 less the umask, which has no execute bits, so 0750 can only
    // come from the copied mode.
    fs::permissions(inside + "/plain.txt", fs::perms(0750));
    fs::create_symlink(outside + "/kept.txt", inside + "/to-file");
    fs::create_directory_symlink(outside, inside + "/to-folder");
    fs::create_directory(inside + "/folder");
    DirectoryHandle root(inside);
    ASSERT_TRUE(root.isOpen());

    struct Case {
        const char* name;
        bool opens;
    };
    // Both links open, since commit renames over the link itself; a real folder is refused at
    // construction, before anything is written.
    const Case cases[] = {{"plain.txt", true}, {"to-file", true}, {"to-folder", true},
                          {"folder", false},   {"", false},       {"..", false},
                          {"a/b", false}};
    for (const Case& c : cases) {
        DirectoryHandle::PendingFile file(root, c.name);
        EXPECT_EQ(c.opens, file.isOpen()) << c.name;
        if (!c.opens) continue;
        ASSERT_TRUE(file.write("new", 3)) << c.name;
        ASSERT_TRUE(file.commit()) << c.name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(inside + "/" + c.name))) << c.name;
        EXPECT_EQ("new", readFile(inside + "/" + c.name)) << c.name;
    }
    // A replaced file keeps its permission bits.
    EXPECT_EQ(fs::perms(0750), fs::status(inside + "/plain.txt").permissions() & fs::perms::mask);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(inside + "/folder")));
    EXPECT_EQ((std::set<std::string>{"folder", "plain.txt", "to-file", "to-folder"}),
              namesIn(inside));
    EXPECT_EQ((std::set<std::string>{"kept.txt"}), namesIn(outside));
    EXPECT_EQ("outside", readFile(outside + "/kept.txt"));
}

}  // namespace

namespace {

// A link in any component below the handle is refused, and so is a path
// that leaves it; real folders open.
TEST_F(DirectoryHandleTest, OpenBeneathRefusesLinksAndEscapes) {
    fs::create_directories(inside + "/runtime/jre-x64");
    fs::create_symlink(outside, inside + "/linked");
    fs::create_directories(inside + "/real");
    fs::create_symlink(outside, inside + "/real/kind");
    DirectoryHandle handle(inside);
    ASSERT_TRUE(handle.isOpen());
    struct Case {
        const char* path;
        bool opens;
        bool link;
    };
    // The links sit last (linked, real/kind) and in the middle (linked/x). ../outside and /tmp are
    // refused by their form before a lookup, and missing/x fails for want of the folder, so none
    // of these three reports a link.
    const Case cases[] = {{"runtime/jre-x64", true, false}, {"runtime", true, false},
                          {"linked", false, true},         {"real/kind", false, true},
                          {"linked/x", false, true},       {"../outside", false, false},
                          {"/tmp", false, false},          {"missing/x", false, false}};
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves it unset fails the
        // check.
        bool link = !c.link;
        EXPECT_EQ(c.opens, handle.openBeneath(c.path, &link).isOpen()) << c.path;
        EXPECT_EQ(c.link, link) << c.path;
    }
}

// Removal and moves act on the link itself; the folder it points to and
// what it holds stay.
TEST_F(DirectoryHandleTest, RemovalAndMovesNeverFollowALink) {
    ASSERT_TRUE(writeFile(outside + "/secret", "kept"));
    fs::create_directories(inside + "/tree/deeper");
    // Deep in the tree, so a recursive removal that followed it would empty outside.
    fs::create_symlink(outside, inside + "/tree/deeper/out");
    fs::create_symlink(outside, inside + "/link");
    DirectoryHandle handle(inside);
    EXPECT_EQ(DirectoryHandle::Entry::Link, handle.entryAt("link"));
    EXPECT_EQ(DirectoryHandle::Entry::Directory, handle.entryAt("tree"));
    EXPECT_EQ(DirectoryHandle::Entry::Missing, handle.entryAt("nothing"));

    DirectoryHandle other(outside);
    EXPECT_TRUE(handle.moveEntry("link", handle, "moved"));
    EXPECT_TRUE(fs::is_symlink(inside + "/moved"));
    // secret exists in outside, so the move is refused and moved stays for the removal below.
    EXPECT_FALSE(handle.moveEntry("moved", other, "secret")) << "refuses an existing target";
    EXPECT_TRUE(handle.removeEntry("moved"));
    EXPECT_TRUE(handle.removeEntry("tree"));
    EXPECT_TRUE(handle.removeEntry("nothing"));
    EXPECT_EQ(std::set<std::string>{}, namesIn(inside));
    EXPECT_EQ("kept", readFile(outside + "/secret"));

    std::vector<std::string> names;
    EXPECT_TRUE(other.names(names));
    // The listing has no fixed order, so it is compared as a set; the count of 2, kept.txt and
    // secret, then rules out duplicates.
    EXPECT_EQ(namesIn(outside), std::set<std::string>(names.begin(), names.end()));
    EXPECT_EQ(2u, names.size());
}

}  // namespace

namespace {

// Files below a handle open, and change mode, only with no link on the way.
TEST_F(DirectoryHandleTest, FilesBelowOpenAndChangeModeOnlyWithoutLinks) {
    fs::create_directories(inside + "/bin");
    writeFile(inside + "/bin/java", "java");
    // Both files start at 0600, so the 0755 asked for below shows exactly which one was changed.
    fs::permissions(inside + "/bin/java", fs::perms(0600));
    fs::permissions(outside + "/kept.txt", fs::perms(0600));
    fs::create_symlink(outside + "/kept.txt", inside + "/bin/planted");
    fs::create_directory_symlink(outside, inside + "/linked-folder");
    // Opened for reading without O_NONBLOCK, a FIFO with no writer would hang the test.
    ASSERT_EQ(0, ::mkfifo((inside + "/bin/fifo").c_str(), 0600));
    DirectoryHandle root(inside);
    struct Case {
        const char* path;
        host::SafeFile::Status status;
    };
    // The planted link is the last component, linked-folder an earlier one; both give Link. The
    // path with ".." is refused before any open and gives Failed.
    const Case cases[] = {
        {"bin/java", host::SafeFile::Status::Ok},
        {"bin/planted", host::SafeFile::Status::Link},
        {"linked-folder/kept.txt", host::SafeFile::Status::Link},
        {"bin/fifo", host::SafeFile::Status::NotRegular},
        {"bin/missing", host::SafeFile::Status::Missing},
        {"../outside/kept.txt", host::SafeFile::Status::Failed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, root.openFile(c.path, host::SafeFile::Mode::Read).status()) << c.path;
        EXPECT_EQ(c.status == host::SafeFile::Status::Ok, root.setFileMode(c.path, 0755)) << c.path;
    }
    EXPECT_EQ(fs::perms(0755), fs::status(inside + "/bin/java").permissions() & fs::perms::mask);
    EXPECT_EQ(fs::perms(0600), fs::status(outside + "/kept.txt").permissions() & fs::perms::mask);
    std::string bytes;
    EXPECT_EQ(host::SafeFile::Status::Ok,
              root.openFile("bin/java", host::SafeFile::Mode::Read).readAll(100, bytes));
    EXPECT_EQ("java", bytes);
}

// A swap through handles moves what the handles hold, wherever their paths
// now lead; identities tell the trees apart.
TEST_F(DirectoryHandleTest, ExchangeActsOnTheHandlesNotThePaths) {
    fs::create_directories(inside + "/staging/Contents");
    fs::create_directories(inside + "/Contents");
    writeFile(inside + "/staging/Contents/new", "new");
    DirectoryHandle staging(inside + "/staging");
    DirectoryHandle bundle(inside);
    host::FileIdentity staged, installed;
    // Taken before the swap, to recognise the folder afterwards by device and inode rather than by
    // name.
    ASSERT_TRUE(staging.openBeneath("Contents").identity(staged));
    // The staging path now leads elsewhere; the handle still holds the real folder.
    fs::rename(inside + "/staging", inside + "/moved");
    // A swap that looked the staging path up again would now land in outside, which has no
    // Contents.
    fs::create_directory_symlink(outside, inside + "/staging");
    // Needs a file system under the temporary folder that supports RENAME_EXCHANGE; elsewhere the
    // result is not Exchanged and the test stops here.
    ASSERT_EQ(host::ExchangeResult::Exchanged, staging.exchangeEntry("Contents", bundle, "Contents"));
    ASSERT_TRUE(bundle.openBeneath("Contents").identity(installed));
    EXPECT_TRUE(installed == staged);
    EXPECT_EQ("new", readFile(inside + "/Contents/new"));
    EXPECT_EQ(std::set<std::string>{"kept.txt"}, namesIn(outside));
    // A missing entry is an ordinary failure, not a sign that swaps are unsupported.
    EXPECT_EQ(host::ExchangeResult::Failed, staging.exchangeEntry("missing", bundle, "Contents"));
}

}  // namespace
