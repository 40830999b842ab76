/*
 * Runs SafeFile against the kinds of entry a path can hold: regular file, link, FIFO, socket,
 * folder, device and second hard link. The fixture builds them afresh for each test, next to a
 * file named outside that the links reach. Tests that write or replace then read that file again,
 * since its unchanged content shows that no link was written through. The others cover bounded
 * reads, exclusive creation and handing over the descriptor.
 */
#include "host/SafeFile.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using host::SafeFile;
using host::readSafeFile;
using Status = host::SafeFile::Status;
using Mode = host::SafeFile::Mode;
using testing_support::TempDir;
using testing_support::readFile;
using testing_support::writeFile;

// A folder of our own holding every kind of entry, and a file outside it
// that the links point to.
class SafeFileTest : public ::testing::Test {
protected:
    // The links cover a real file, a device and a target that does not exist; second-name is a
    // hard link, so it shares its inode with outside.
    SafeFileTest() : outside(dir.file("outside.txt")) {
        writeFile(outside, "outside");
        writeFile(dir.file("regular"), "twelve bytes");
        fs::create_symlink(outside, dir.file("link"));
        fs::create_symlink("/dev/zero", dir.file("zero"));
        fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
        EXPECT_EQ(0, ::mkfifo(dir.file("fifo").c_str(), 0600));
        fs::create_directory(dir.file("folder"));
        ::link(outside.c_str(), dir.file("second-name").c_str());
        makeSocket(dir.file("socket"));
    }
    ~SafeFileTest() override {
        if (mSocket >= 0) ::close(mSocket);
    }

    // Binding is what creates the entry in the folder. The zeroed address and the copy limit of
    // one less than the array keep the path null-terminated, which std::string::copy does not do
    // itself.
    void makeSocket(const std::string& path) {
        mSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(0, ::bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address));
    }

    // Declared before outside, whose initialiser calls dir.file(); members are built in the order
    // of declaration.
    TempDir dir;
    const std::string outside;
    int mSocket = -1;
};

TEST_F(SafeFileTest, OnlyRegularFilesOpenAndNothingBlocks) {
    struct Case {
        const char* name;
        Status reading;
        Status writing;
    };
    // The last entry uses a regular file as if it were a folder, which the system reports as
    // ENOTDIR and SafeFile as Missing.
    const Case cases[] = {
        {"regular", Status::Ok, Status::Ok},
        {"missing", Status::Missing, Status::Missing},
        {"link", Status::Link, Status::Link},
        {"zero", Status::Link, Status::Link},
        {"dangling", Status::Link, Status::Link},
        // A FIFO without a writer (for reading) or reader (for writing).
        {"fifo", Status::NotRegular, Status::NotRegular},
        {"folder", Status::NotRegular, Status::NotRegular},
        {"socket", Status::NotRegular, Status::NotRegular},
        // A second name may be a file outside: read, never written.
        {"second-name", Status::Ok, Status::Link},
        {"folder/../regular/x", Status::Missing, Status::Missing},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        EXPECT_EQ(c.reading, SafeFile::open(path, Mode::Read).status()) << c.name;
        // Truncate comes last, so regular is still whole for the other modes and empty after the
        // loop.
        for (Mode mode : {Mode::ReadWrite, Mode::Append, Mode::Truncate}) {
            SafeFile file = SafeFile::open(path, mode);
            EXPECT_EQ(c.writing, file.status()) << c.name << " mode " << static_cast<int>(mode);
            EXPECT_EQ(c.writing == Status::Ok, file.isOpen()) << c.name;
            if (c.writing != Status::Ok) {
                EXPECT_NE(std::string::npos, file.error().find(path)) << file.error();
            }
        }
    }
    // Of the entries tried, link and second-name lead to this file; a Truncate that got through
    // either would have emptied it.
    EXPECT_EQ("outside", readFile(outside));
    EXPECT_EQ("", readFile(dir.file("regular"))) << "emptied by the last Truncate";
    // A device itself (not a link to one) is refused as well.
    EXPECT_EQ(Status::NotRegular, SafeFile::open("/dev/null", Mode::Read).status());
    // /dev/zero opens without error even for writing, so the refusal comes from the type check on
    // the descriptor.
    EXPECT_EQ(Status::NotRegular, SafeFile::open("/dev/zero", Mode::ReadWrite).status());
}

TEST_F(SafeFileTest, AFifoHeldOpenIsRefusedToo) {
    // With a writer present, a plain open would succeed and its read wait
    // for bytes that never come: the type check must refuse it.
    int held = ::open(dir.file("fifo").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    std::string bytes;
    EXPECT_EQ(Status::NotRegular, readSafeFile(dir.file("fifo"), 1 << 20, bytes));
    EXPECT_EQ(Status::NotRegular, SafeFile::open(dir.file("fifo"), Mode::Append).status());
    ::close(held);
}

TEST_F(SafeFileTest, WholeReadsAreBounded) {
    std::string bytes;
    std::string error;
    // "twelve bytes" is exactly 12 bytes long: a bound of 12 is met, one of 11 is exceeded.
    EXPECT_EQ(Status::Ok, readSafeFile(dir.file("regular"), 12, bytes, &error));
    EXPECT_EQ("twelve bytes", bytes);
    EXPECT_EQ(Status::TooLarge, readSafeFile(dir.file("regular"), 11, bytes, &error));
    EXPECT_EQ("", bytes);
    EXPECT_NE(std::string::npos, error.find("regular")) << error;
    writeFile(dir.file("empty"), "");
    // A bound of 0 is valid: the loop asks for one byte, gets none and answers Ok.
    EXPECT_EQ(Status::Ok, readSafeFile(dir.file("empty"), 0, bytes));
    // A file that reports no size but holds more than the bound: the read
    // stops one byte past it.
    EXPECT_EQ(Status::TooLarge, readSafeFile("/proc/self/status", 16, bytes, &error));
    // "grew" is the wording of the read loop; the check of the reported size says "holds more".
    // This shows which of the two refused.
    EXPECT_NE(std::string::npos, error.find("grew")) << error;
    EXPECT_EQ(Status::Link, readSafeFile(dir.file("zero"), 1 << 20, bytes, &error));
    EXPECT_NE(std::string::npos, error.find("symbolic link")) << error;
    EXPECT_EQ(Status::Missing, readSafeFile(dir.file("missing"), 1 << 20, bytes));
}

TEST_F(SafeFileTest, ReplaceRemovesWhatIsThereExceptAFolder) {
    // "missing" checks that a free name is no error. For the links and second-name only the entry
    // goes, so the later check still finds "outside" in the file they led to.
    for (const char* name : {"regular", "missing", "link", "zero", "dangling", "fifo", "socket",
                             "second-name"}) {
        SafeFile file = SafeFile::replace(dir.file(name), 0600);
        ASSERT_EQ(Status::Ok, file.status()) << name << ": " << file.error();
        EXPECT_TRUE(file.write("new", 3)) << name;
        EXPECT_TRUE(file.close()) << name;
        EXPECT_EQ("new", readFile(dir.file(name))) << name;
        // symlink_status does not follow a link, so this fails if the link were still there and
        // merely written through.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file(name)))) << name;
        EXPECT_EQ(fs::perms(0600), fs::status(dir.file(name)).permissions() & fs::perms::all)
            << name;
    }
    EXPECT_EQ("outside", readFile(outside));
    EXPECT_EQ(Status::NotRegular, SafeFile::replace(dir.file("folder")).status());
    EXPECT_TRUE(fs::is_directory(dir.file("folder")));
}

TEST_F(SafeFileTest, CreateTakesOnlyAFreeName) {
    SafeFile created = SafeFile::create(dir.file("new"));
    ASSERT_TRUE(created.isOpen()) << created.error();
    // "new" is the file created just above, so a second creation must fail as well. With
    // "dangling" the name is taken although its target does not exist.
    for (const char* name : {"new", "regular", "link", "dangling", "fifo", "folder"})
        EXPECT_EQ(Status::Failed, SafeFile::create(dir.file(name)).status()) << name;
    EXPECT_FALSE(fs::exists(dir.file("nowhere"))) << "a dangling link made its target";
}

TEST_F(SafeFileTest, WritesAppendsAndDescriptorHandOver) {
    {
        SafeFile file = SafeFile::open(dir.file("regular"), Mode::Append);
        ASSERT_TRUE(file.isOpen());
        EXPECT_TRUE(file.write(", more", 6));
        // The 12 bytes already there plus the 6 of ", more" make 18; had the write begun at the
        // start, the size would still be 12.
        EXPECT_EQ(18u, file.size());
        EXPECT_TRUE(file.sync());
    }
    EXPECT_EQ("twelve bytes, more", readFile(dir.file("regular")));

    SafeFile file = SafeFile::open(dir.file("regular"), Mode::Read);
    char first[6];
    ASSERT_EQ(6, file.read(first, sizeof first));
    std::string rest;
    // The read above took "twelve", so readAll goes on from offset 6 and returns the remaining 12
    // bytes.
    EXPECT_EQ(Status::Ok, file.readAll(100, rest));
    EXPECT_EQ(" bytes, more", rest);
    EXPECT_EQ(0, file.read(first, sizeof first));

    // From here the test owns the descriptor and must close it; the object answers -1 to reads, as
    // any closed one does.
    int fd = file.release();
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(-1, file.read(first, sizeof first));
    EXPECT_EQ(0, ::close(fd)) << "the descriptor was handed over open";
    // The descriptor is blocking again: a regular file behaves as usual.
    SafeFile again = SafeFile::open(dir.file("regular"), Mode::Read);
    EXPECT_EQ(0, ::fcntl(again.descriptor(), F_GETFL) & O_NONBLOCK);
}

}  // namespace
