// The class-data archive of the installed launcher: what a start finds in
// the data folder and makes of it (against runtime folders made here), and
// the installed launcher as a real process with this machine's JDK, whose
// own log of the classes it loads shows where they came from.
#include "main/ClassDataArchive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/ClassDataArchives.h"
#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/LogLines.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"
#include "util/Crc32.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HttpsTestServer;
using testing_support::LauncherBundle;
using testing_support::ProcessResult;
using testing_support::TestJar;
using testing_support::TempDir;
using testing_support::readFile;
using testing_support::readLines;
using testing_support::writeFile;
using Lines = std::vector<std::string>;

// Both hashes have 40 digits because the ClassDataArchive constructor leaves the archive out for a
// jar hash of any other length. They differ from the first digit on, so an archive named with one
// cannot start with the stem of the other.
const std::string kJarHash = "0123456789abcdef0123456789abcdef01234567";
const std::string kOtherHash = "fedcba9876543210fedcba9876543210fedcba98";
// The two values differ on purpose: the archive's name takes JAVA_RUNTIME_VERSION when there is
// one, while the feature version, 17 here, is read from JAVA_VERSION.
const std::string kRelease17 = "JAVA_VERSION=\"17.0.15\"\nJAVA_RUNTIME_VERSION=\"17.0.15+6-Debian-1deb12u1\"\n";
// Built from kJarHash, so it has to stay below it: constants of one source file are initialised in
// the order they are written. The version appears unaltered since digits, letters, '.', '+' and
// '-' all pass runtimeVersion()'s filter.
const std::string kStem = "classdata-" + kJarHash + "-17.0.15+6-Debian-1deb12u1";

// Bytes that pass the start's own check: the archive's first word, then
// anything. Only the machine can tell more.
std::string wholeArchiveBytes(size_t size) {
    // The same value as kDynamicArchiveMagic, copied in the machine's own byte order as
    // openWhole() reads it. The size has to be at least 4, or the copy would run past the string.
    const uint32_t magic = 0xf00baba8;
    std::string bytes(size, 'x');
    std::memcpy(&bytes[0], &magic, sizeof magic);
    return bytes;
}

// The name a start gives those bytes as this jar's and runtime's archive.
std::string nameOf(const std::string& bytes, const std::string& stem = kStem) {
    // Works the name out apart from ClassDataArchive::nameFor(), so a change to the format there
    // shows up here. The checksum is padded to 8 lower-case digits because isOwnArchive() turns
    // down any other form; the ninth char holds the terminator. A stem that begins with a folder
    // gives a full path, which the process tests use.
    Crc32 crc;
    crc.update(bytes.data(), bytes.size());
    char checksum[9];
    std::snprintf(checksum, sizeof checksum, "%08x", static_cast<unsigned>(crc.value()));
    return stem + "-" + std::to_string(bytes.size()) + "-" + checksum + ".jsa";
}

// Returns the matches instead of a yes or no, so that a test can also demand that a line was
// logged exactly once.
Lines linesWith(const Lines& lines, const std::string& text) {
    Lines found;
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

// Compares the start of an option, since what follows may be a descriptor number or a path that
// differs from run to run.
bool hasOption(const std::vector<std::string>& options, const std::string& prefix) {
    return std::any_of(options.begin(), options.end(),
                       [&](const std::string& option) { return option.rfind(prefix, 0) == 0; });
}

// A runtime folder (its release file, its library's folder with or without
// a default archive) and a data folder.
class ClassDataArchiveTest : public ::testing::Test {
protected:
    // The constructor looks for classes.jsa in the folder of the library path it is given and asks
    // no more than that it is a file. That is why its content is arbitrary and no libjvm.so is
    // made.
    void SetUp() override {
        fs::create_directories(server());
        fs::create_directories(data());
        writeFile(home() + "/release", kRelease17);
        writeFile(server() + "/classes.jsa", "base");
    }
    std::string home() const { return dir.file("runtime"); }
    std::string server() const { return home() + "/lib/server"; }
    std::string data() const { return dir.file("data"); }
    std::string inData(const std::string& name) const { return data() + "/" + name; }

    // Stands for one start up to the making of the machine. The ClassDataArchive is gone on
    // return, and with it the open archive and the note that one is being written, so a test that
    // reads through the descriptor or calls checkUsed() or finishWriting() has to keep an object
    // of its own.
    std::vector<std::string> prepareOnce(Lines& lines, const std::string& hash = kJarHash) const {
        ClassDataArchive archive(data(), hash, home(), server() + "/libjvm.so");
        return archive.prepare(lines);
    }

    // The test framework makes a new fixture for each test, so no test sees the folders of
    // another; the loops inside a test have to tidy up for themselves.
    TempDir dir;
};

TEST_F(ClassDataArchiveTest, RuntimesThatCannotWriteArchivesChangeNothing) {
    struct Case {
        const char* what;
        std::string release;  // "" for none; "fifo" for a FIFO in its place
        bool defaultArchive;
        std::string hash;
        bool archived;
    };
    const Case cases[] = {
        {"17 with its default archive", kRelease17, true, kJarHash, true},
        {"13, the first that writes them", "JAVA_VERSION=\"13.0.2\"\n", true, kJarHash, true},
        {"11", "JAVA_VERSION=\"11.0.22\"\nJAVA_RUNTIME_VERSION=\"11.0.22+7\"\n", true, kJarHash, false},
        {"8", "JAVA_VERSION=\"1.8.0_402\"\n", true, kJarHash, false},
        {"17 without a default archive", kRelease17, false, kJarHash, false},
        {"no release file", "", true, kJarHash, false},
        {"a FIFO as release file", "fifo", true, kJarHash, false},
        {"no jar hash", kRelease17, true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(home() + "/release");
        if (c.release == "fifo")
            ASSERT_EQ(0, ::mkfifo((home() + "/release").c_str(), 0600));
        else if (!c.release.empty())
            writeFile(home() + "/release", c.release);
        fs::remove(server() + "/classes.jsa");
        if (c.defaultArchive) writeFile(server() + "/classes.jsa", "base");

        Lines lines;
        std::vector<std::string> options = prepareOnce(lines, c.hash);
        EXPECT_EQ(c.archived, hasOption(options, "-XX:ArchiveClassesAtExit=/proc/self/fd/"));
        if (!c.archived) {
            const bool noBase = std::string(c.what) == "17 without a default archive";
            EXPECT_EQ(noBase ? Lines{"No class-data archive: the runtime has no base archive " + server() +
                                     "/classes.jsa (jlink --generate-cds-archive makes it), so the faster start is off"}
                             : Lines{},
                      lines);
            EXPECT_TRUE(options.empty());
        }
    }
}

TEST_F(ClassDataArchiveTest, NameSaysWhichJarAndRuntime) {
    int major = 0;
    EXPECT_EQ("17.0.15+6-Debian-1deb12u1", ClassDataArchive::runtimeVersion(home(), major));
    EXPECT_EQ(17, major);
    writeFile(home() + "/release", "JAVA_VERSION=\"21\"\nJAVA_RUNTIME_VERSION=\"21+35 ../x\"\n");
    EXPECT_EQ("21+35_.._x", ClassDataArchive::runtimeVersion(home(), major));
    EXPECT_EQ(21, major);

    writeFile(home() + "/release", kRelease17);
    Lines lines;
    // The machine writes the file this start made at the temporary name,
    // by its open descriptor.
    ClassDataArchive archive(data(), kJarHash, home(), server() + "/libjvm.so");
    const std::vector<std::string> options = archive.prepare(lines);
    ASSERT_EQ(3u, options.size());
    const std::string given = options[0].substr(std::string("-XX:ArchiveClassesAtExit=").size());
    EXPECT_EQ(0u, given.rfind("/proc/self/fd/", 0)) << given;
    EXPECT_EQ(fs::canonical(inData(kStem + ".jsa.tmp")), fs::read_symlink(given));
    EXPECT_EQ((std::vector<std::string>{"-Xshare:auto", "-Xlog:cds*=off"}),
              std::vector<std::string>(options.begin() + 1, options.end()));
    EXPECT_EQ((Lines{"No class-data archive for this launcher and runtime: one is written when the "
                     "Java launcher ends"}),
              lines);
}

TEST_F(ClassDataArchiveTest, AWholeArchiveIsGivenByItsOpenDescriptor) {
    const std::string name = nameOf(wholeArchiveBytes(4096));
    writeFile(inData(name), wholeArchiveBytes(4096));
    // Kept for the whole test: the path in the first option leads to this object's open descriptor
    // and means nothing once that is closed.
    ClassDataArchive archive(data(), kJarHash, home(), server() + "/libjvm.so");
    Lines lines;
    std::vector<std::string> options = archive.prepare(lines);
    ASSERT_EQ(3u, options.size());
    const std::string given = options[0].substr(std::string("-XX:SharedArchiveFile=").size());
    EXPECT_EQ(0u, given.rfind("/proc/self/fd/", 0)) << given;
    // openWhole() has already read the descriptor to its end. Opening the /proc/self/fd path makes
    // a new open file that starts at offset 0, so all 4096 bytes come back.
    EXPECT_EQ(wholeArchiveBytes(4096), readFile(given));
    EXPECT_EQ((std::vector<std::string>{"-Xshare:auto", "-Xlog:cds*=off"}),
              std::vector<std::string>(options.begin() + 1, options.end()));
    EXPECT_EQ(Lines{"Class-data archive: " + inData(name)}, lines);

    // No machine mapped it: it counts as refused, and goes.
    archive.checkUsed(lines);
    // The last line is taken because the list still holds the one prepare() added. checkUsed()
    // finds the file's identity among none of this process's mappings and so removes it by the
    // name prepare() noted.
    EXPECT_EQ("Class-data archive refused by the runtime: " + inData(name) +
                  "; a new one is written at the next start",
              lines.back());
    EXPECT_FALSE(fs::exists(inData(name)));
}

// Whatever lies at the archive's place that is not a whole archive is
// removed unopened, with one line, and this start writes a new one.
TEST_F(ClassDataArchiveTest, WhatIsNoWholeArchiveIsRemovedWithOneLine) {
    // The target of the link case. It lies beside the data folder, not in it, so prepare() never
    // meets it by name and any change to it must have come through the link.
    const std::string outside = dir.file("outside.jsa");
    struct Case {
        const char* what;
        std::string name;
        std::string reason;
    };
    const std::string whole = wholeArchiveBytes(4096);
    // One flipped bit behind the first word leaves the size and the first word right, so nothing
    // but the checksum can tell the difference.
    std::string damaged = whole;
    damaged[2048] ^= 1;
    // Every name is well formed for this jar and runtime; otherwise the entry would be logged as
    // removed, not refused. openWhole() checks in order: opening, size against the name, at least
    // 4 bytes, first word, checksum. Each case passes the steps before its own. The empty file's
    // name says 0 bytes, so its size matches and the header check speaks; the zeros' name carries
    // their true size and checksum, so the first word decides.
    const Case cases[] = {
        {"a link to a whole archive", nameOf(whole), "a symbolic link"},
        {"a FIFO", nameOf(whole), "not a regular file"},
        {"a folder", nameOf(whole), "not a regular file"},
        {"cut short", nameOf(wholeArchiveBytes(8192)), "4096 bytes, not 8192"},
        {"longer than its name says", nameOf(wholeArchiveBytes(1024)), "4096 bytes, not 1024"},
        {"a byte changed", nameOf(whole), "its checksum does not match its name"},
        {"no archive's first word", nameOf(std::string(4096, '\0')), "not a whole class-data archive"},
        {"empty", nameOf(""), "shorter than its header"},
    };
    // Several cases share one name, so each relies on the start before it having removed its
    // entry: making the link or the FIFO fails when something is still there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(outside, whole);
        const std::string at = inData(c.name);
        std::string what = c.what;
        if (what == "a link to a whole archive") fs::create_symlink(outside, at);
        else if (what == "a FIFO") ASSERT_EQ(0, ::mkfifo(at.c_str(), 0600));
        else if (what == "a folder") fs::create_directory(at);
        else if (what == "a byte changed") writeFile(at, damaged);
        else if (what == "no archive's first word") writeFile(at, std::string(4096, '\0'));
        else if (what == "empty") writeFile(at, "");
        else writeFile(at, whole);

        Lines lines;
        std::vector<std::string> options = prepareOnce(lines);
        // Comparing the full list proves that there is one refusal line and, after it, the line
        // that announces a new archive.
        EXPECT_EQ((Lines{"Class-data archive refused: " + at + ": " + c.reason + "; a new one is written",
                         "No class-data archive for this launcher and runtime: one is written when "
                         "the Java launcher ends"}),
                  lines);
        EXPECT_TRUE(hasOption(options, "-XX:ArchiveClassesAtExit="));
        // Asks about the entry itself; a plain exists() would follow a link and answer for its
        // target.
        EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
        // Removing the link must not have removed or changed the file it points to.
        EXPECT_EQ(whole, readFile(outside));
    }
}

// A huge file at either name is judged by its size and first word before
// anything else of it is read.
TEST_F(ClassDataArchiveTest, AHugeFileIsJudgedBeforeItIsRead) {
    struct Case {
        const char* what;
        unsigned long long size;
        bool temporary;  // at the temporary name, else at the archive's
        std::string line;
    };
    const std::string temporary = inData(kStem + ".jsa.tmp");
    const std::string named = inData(kStem + "-21474836480-00000000.jsa");
    const std::string zeros = inData(kStem + "-419430400-00000000.jsa");
    const Case cases[] = {
        {"20 GiB at a name that says so", 20ull << 30, false,
         "Class-data archive removed: " + named + " (another launcher, runtime or copy)"},
        {"400 MiB of zeros", 400ull << 20, false,
         "Class-data archive refused: " + zeros + ": not a whole class-data archive; a new one is written"},
        {"8 GiB under the temporary name", 8ull << 30, true,
         "Class-data archive not kept: " + temporary + ": 8589934592 bytes, more than an archive holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string at = c.temporary ? temporary : c.size == (20ull << 30) ? named : zeros;
        { std::ofstream create(at); }
        fs::resize_file(at, c.size);
        if (c.temporary) {
            // Its first word is the archive's: only its size tells.
            std::fstream file(at, std::ios::in | std::ios::out | std::ios::binary);
            const std::string start = wholeArchiveBytes(4);
            file.write(start.data(), 4);
        }
        Lines lines;
        std::vector<std::string> options = prepareOnce(lines);
        EXPECT_TRUE(testing_support::contains(lines, c.line)) << testing_support::indented(lines);
        EXPECT_TRUE(hasOption(options, "-XX:ArchiveClassesAtExit=/proc/self/fd/"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(at)) && !c.temporary);
        fs::remove(temporary);
    }
}

// The machine maps a sealed copy of the bytes checked: whatever is done to
// the file afterwards (written over, cut, replaced) never reaches it.
TEST_F(ClassDataArchiveTest, WhatIsMappedCannotChange) {
    const std::string whole = wholeArchiveBytes(1 << 20);
    const std::string at = inData(nameOf(whole));
    writeFile(at, whole);
    ClassDataArchive archive(data(), kJarHash, home(), server() + "/libjvm.so");
    Lines lines;
    std::vector<std::string> options = archive.prepare(lines);
    ASSERT_TRUE(hasOption(options, "-XX:SharedArchiveFile=/proc/self/fd/"));
    const std::string given = options[0].substr(std::string("-XX:SharedArchiveFile=").size());
    {
        std::fstream file(at, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(4096);
        file << std::string(4096, 'Z');
    }
    fs::resize_file(at, 100);
    EXPECT_EQ(whole, readFile(given));
    // Nobody can write the copy, not even through its descriptor's path.
    std::ofstream writer(given, std::ios::in | std::ios::out | std::ios::binary);
    writer << "changed";
    writer.flush();
    EXPECT_EQ(whole, readFile(given));
}

// A link planted at the temporary name, before the start or while the
// machine runs, is never written through: the machine writes the file this
// start made, and what is not that file is not kept.
TEST_F(ClassDataArchiveTest, ALinkPlantedAtTheTemporaryNameIsNeverWrittenThrough) {
    const std::string outside = dir.file("outside.txt");
    const std::string temporary = inData(kStem + ".jsa.tmp");
    writeFile(outside, "outside");
    fs::create_symlink(outside, temporary);
    ClassDataArchive archive(data(), kJarHash, home(), server() + "/libjvm.so");
    Lines lines;
    std::vector<std::string> options = archive.prepare(lines);
    ASSERT_TRUE(hasOption(options, "-XX:ArchiveClassesAtExit=/proc/self/fd/"));
    const std::string given = options[0].substr(std::string("-XX:ArchiveClassesAtExit=").size());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(temporary)));

    // Planted again while the machine runs; the machine writes as it does
    // (it removes the name and opens it anew, creating and truncating).
    fs::remove(temporary);
    fs::create_symlink(outside, temporary);
    std::remove(given.c_str());
    {
        std::ofstream machine(given, std::ios::out | std::ios::trunc | std::ios::binary);
        machine << wholeArchiveBytes(4096);
    }
    archive.finishWriting(lines, true);
    EXPECT_EQ("outside", readFile(outside));
    EXPECT_EQ("Class-data archive not kept: " + temporary + ": replaced while it was checked", lines.back());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(temporary)));

    // The next start removes the link itself, never what it points to.
    Lines next;
    prepareOnce(next);
    EXPECT_EQ("outside", readFile(outside));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(temporary)));
}

TEST_F(ClassDataArchiveTest, EveryOtherArchiveGoesAndOnlyOneIsKept) {
    const std::string outside = dir.file("outside.jsa");
    writeFile(outside, wholeArchiveBytes(64));
    // The first three do not begin with this jar's and runtime's stem, nor is the third this
    // start's own temporary name. "-64.jsa" has no second dash and thus no checksum, and
    // "-64-1.jsa" has a checksum of one digit where 8 are required. The last has just the common
    // prefix, which is enough to be removed.
    const Lines others = {
        "classdata-" + kOtherHash + "-17.0.15+6-Debian-1deb12u1-64.jsa",  // another jar
        "classdata-" + kJarHash + "-17.0.14+7-Debian-1deb12u1-64.jsa",    // another runtime
        "classdata-" + kOtherHash + "-17.0.15+6-Debian-1deb12u1.jsa.tmp",
        kStem + "-64.jsa",
        kStem + "-64-1.jsa",
        "classdata-link",
    };
    // This also makes a plain file of the link's name, which the next two lines replace by the
    // link.
    for (const std::string& name : others) writeFile(inData(name), wholeArchiveBytes(64));
    fs::remove(inData("classdata-link"));
    fs::create_symlink(outside, inData("classdata-link"));
    // Lacks the "classdata-" prefix, so prepare() has to pass it over.
    writeFile(inData("nativelog.txt"), "log");
    // The one entry that is named after its own size and checksum. As no second one qualifies, the
    // result does not depend on the order in which the folder lists its names.
    writeFile(inData(nameOf(wholeArchiveBytes(64))), wholeArchiveBytes(64));

    Lines lines;
    std::vector<std::string> options = prepareOnce(lines);
    EXPECT_TRUE(hasOption(options, "-XX:SharedArchiveFile="));
    EXPECT_EQ(Lines{nameOf(wholeArchiveBytes(64))}, testing_support::classDataEntries(data()));
    // The kept archive is logged as "Class-data archive: " and does not count here, so there must
    // be one removal line for each of the others.
    EXPECT_EQ(others.size(), linesWith(lines, "Class-data archive removed: ").size());
    EXPECT_EQ("log", readFile(inData("nativelog.txt")));
    EXPECT_EQ(wholeArchiveBytes(64), readFile(outside));
}

// A machine that ended the process itself (System.exit) wrote its archive
// under the temporary name; the next start renames it in when it is whole.
TEST_F(ClassDataArchiveTest, WhatTheMachineLeftIsRenamedInOnlyWhenWhole) {
    const std::string temporary = inData(kStem + ".jsa.tmp");
    writeFile(temporary, wholeArchiveBytes(4096));
    Lines lines;
    std::vector<std::string> options = prepareOnce(lines);
    EXPECT_TRUE(hasOption(options, "-XX:SharedArchiveFile=/proc/self/fd/"));
    const std::string name = nameOf(wholeArchiveBytes(4096));
    EXPECT_EQ((Lines{"Class-data archive made: " + inData(name) + " (4096 bytes)"}), lines);
    EXPECT_EQ(Lines{name}, testing_support::classDataEntries(data()));

    // Killed while it wrote: the first word comes last, so it is missing.
    fs::remove(inData(name));
    writeFile(temporary, std::string(4096, '\0'));
    lines.clear();
    options = prepareOnce(lines);
    EXPECT_TRUE(hasOption(options, "-XX:ArchiveClassesAtExit=/proc/self/fd/"));
    EXPECT_EQ("Class-data archive not kept: " + temporary + ": not a whole class-data archive", lines[0]);
    // What is left is the new, empty file made for this start's machine.
    EXPECT_EQ(Lines{kStem + ".jsa.tmp"}, testing_support::classDataEntries(data()));
    EXPECT_EQ("", readFile(temporary));
}

TEST_F(ClassDataArchiveTest, WhatAMachineWroteWithoutTheLauncherRunningGoes) {
    ClassDataArchive archive(data(), kJarHash, home(), server() + "/libjvm.so");
    Lines lines;
    archive.prepare(lines);
    // Written after prepare(), where the machine would write it. The bytes are whole, so
    // adoptWritten() would accept them; they go because the launcher did not run. Kept, such an
    // archive would be used by later starts, and none of them would write a fuller one.
    writeFile(inData(kStem + ".jsa.tmp"), wholeArchiveBytes(4096));
    archive.finishWriting(lines, false);
    EXPECT_EQ(Lines{}, testing_support::classDataEntries(data()));

    // A new object, because finishWriting() has cleared the first one's note that it is writing
    // and would return at once. This time nothing is written, which finishWriting() reports
    // instead of treating it as a damaged archive.
    ClassDataArchive ran(data(), kJarHash, home(), server() + "/libjvm.so");
    ran.prepare(lines);
    ran.finishWriting(lines, true);
    EXPECT_EQ("The runtime wrote no class-data archive", lines.back());
}

// --- The installed launcher with this machine's JDK ---

const std::string kRuntimeVersion = "17-test";

// Where the JDK says a class came from, as its class-loading log tells.
std::string sourceOf(const Lines& classLog, const std::string& className) {
    // The space before the name keeps a longer name that merely ends in it from matching. The text
    // searched for is the name plus 10 characters, one space before it and " source: " behind it,
    // so the result starts right at the source. A class that is not in the log gives "".
    for (const std::string& line : classLog) {
        size_t at = line.find(" " + className + " source: ");
        if (at != std::string::npos) return line.substr(at + className.size() + 10);
    }
    return "";
}

// A jar with the same classes and other bytes (the zip comment): an update.
void rewriteJarWithComment(const std::string& jar, const std::string& comment) {
    std::string bytes = readFile(jar);
    ASSERT_GE(bytes.size(), 22u);
    // The end record closes the file when it has no comment yet.
    ASSERT_EQ(0, bytes.compare(bytes.size() - 22, 4, "PK\x05\x06"));
    // The record's last two bytes are the comment's length, low byte first: the 8 characters of
    // "update 2" give 08 00. The comment goes behind everything else, so the offsets in the zip
    // stay right and the classes load as before, while the SHA-1 changes.
    bytes[bytes.size() - 2] = static_cast<char>(comment.size() & 0xff);
    bytes[bytes.size() - 1] = static_cast<char>(comment.size() >> 8);
    fs::remove(jar);
    writeFile(jar, bytes + comment);
}

class ClassDataArchiveProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running. The manifest comes last because
        // it holds the hash of the jar installed just before.
        ASSERT_TRUE(mBundle.installed());
        mBundle.installUpdaterStandIn();
        mBundle.linkRuntime(kRuntimeVersion);
        mBundle.installJar(TestJar::Recording, mBundle.appDataFolder());
        serveCurrent();
    }
    void serveCurrent() {
        // The manifest gives the hashes of the files as they are on disk now, so it has to be
        // served again whenever a test changes the jar.
        std::string jar = testing_support::sha1OfFile(jarPath());
        mServer.setResponse(testing_support::kManifestPath, 200,
                            "{\"java\": {\"sha1\": \"" + jar + "\"}, \"osx\": {\"apphash\": \"" +
                                testing_support::sha1OfFile(mBundle.executablePath()) + "\"}}");
    }
    std::string jarPath() const { return mBundle.appDataFolder() + "/launcher.jar"; }
    std::string classLogPath() const { return mBundle.root() + "/classes.txt"; }
    std::string stem() const {
        // Hashes the jar at every call, so it follows an update. The version is not
        // kRuntimeVersion, the name given to linkRuntime(), because archive names take theirs from
        // the runtime's release file.
        return mBundle.appDataFolder() + "/classdata-" + testing_support::sha1OfFile(jarPath()) + "-" +
               testing_support::testRuntimeVersion();
    }

    // One start of the installed launcher, the JDK logging where each class
    // came from; the game must have run.
    Lines start() {
        // Both files go first, so what is found afterwards was written by this start and not by an
        // earlier one.
        fs::remove(mBundle.javaRecordPath());
        fs::remove(classLogPath());
        ProcessResult result = testing_support::runProcess(
            {mBundle.executablePath()},
            mBundle.environmentFor(mServer, {"JAVA_TOOL_OPTIONS=-Xlog:class+load=info:file=" + classLogPath()}),
            mBundle.root(), std::chrono::seconds(120));
        // These checks let the function go on, since the fatal kind cannot be used in a function
        // that returns a value.
        EXPECT_EQ(0, result.exitStatus) << result.err;
        EXPECT_FALSE(result.timedOut);
        EXPECT_TRUE(fs::exists(mBundle.javaRecordPath())) << "the game did not run";
        return readLines(mBundle.logPath());
    }
    std::string mainSource() const {
        return sourceOf(readLines(classLogPath()), "net.orvanta.launcher.Main");
    }

    LauncherBundle mBundle;
    HttpsTestServer mServer;
};

TEST_F(ClassDataArchiveProcessTest, TheFirstStartMakesItAndTheNextMapsItsClasses) {
    Lines first = start();
    std::string archive = testing_support::classDataArchiveIn(mBundle.appDataFolder());
    ASSERT_FALSE(archive.empty()) << testing_support::indented(first);
    // The size and the checksum follow the last dash of the stem; the line logged below is
    // compared with the file's real size.
    EXPECT_EQ(0u, archive.rfind(stem() + "-", 0)) << archive;
    EXPECT_TRUE(testing_support::contains(
        first, "Class-data archive made: " + archive + " (" + std::to_string(fs::file_size(archive)) + " bytes)"));
    // With no archive to map, the machine reads the class from the jar itself.
    EXPECT_NE(std::string::npos, mainSource().find("launcher.jar")) << mainSource();

    Lines second = start();
    EXPECT_TRUE(testing_support::contains(second, "Class-data archive: " + archive));
    // The machine's own words for a class out of an archive written at exit; "(top)" sets it apart
    // from the runtime's default archive, on which this one is built.
    EXPECT_EQ("shared objects file (top)", mainSource());
    EXPECT_EQ(Lines{fs::path(archive).filename().string()},
              testing_support::classDataEntries(mBundle.appDataFolder()));
}

// Whatever became of the archive, the game starts, one line says so, and a
// later start has a new one that the machine maps.
TEST_F(ClassDataArchiveProcessTest, ADamagedForeignOrStaleArchiveStillStartsTheGame) {
    struct Case {
        const char* what;
        const char* line;  // the one line the start after the change logs
    };
    // The wording tells who refused. "refused: " comes from prepare(), before the machine is made.
    // "refused by the runtime: " comes from checkUsed(), for an archive whose name, size and
    // checksum are right but which the machine did not map.
    const Case cases[] = {
        {"damaged in the middle", "Class-data archive refused: "},
        {"cut short", "Class-data archive refused: "},
        {"made by another installation", "Class-data archive refused by the runtime: "},
        {"its jar copied anew", "Class-data archive refused by the runtime: "},
        {"a link in its place", "Class-data archive refused: "},
        {"a FIFO in its place", "Class-data archive refused: "},
    };
    // Each round clears all archives and makes a fresh one, so no case builds on what the previous
    // one left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : testing_support::classDataEntries(mBundle.appDataFolder()))
            fs::remove(mBundle.appDataFolder() + "/" + name);
        start();
        std::string archive = testing_support::classDataArchiveIn(mBundle.appDataFolder());
        ASSERT_FALSE(archive.empty());
        const std::string what = c.what;
        const std::string outside = mBundle.root() + "/outside.jsa";
        if (what == "damaged in the middle") {
            std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(fs::file_size(archive) / 2));
            file << std::string(4096, 'Z');
        } else if (what == "cut short") {
            fs::permissions(archive, fs::perms::owner_write, fs::perm_options::add);
            // The name still gives the full size, so the comparison of sizes refuses the file
            // before any of it is read.
            fs::resize_file(archive, fs::file_size(archive) / 2);
        } else if (what == "made by another installation") {
            // A second installation with the same jar and runtime in another folder. Its archive
            // was made for a jar at another path, which the machine compares with its own class
            // path.
            LauncherBundle other;
            ASSERT_TRUE(other.installed());
            other.linkRuntime(kRuntimeVersion);
            other.installJar(TestJar::Recording, other.appDataFolder());
            HttpsTestServer otherServer;
            otherServer.setResponse(testing_support::kManifestPath, 404, "");
            ProcessResult made = testing_support::runProcess(
                {other.executablePath()}, other.environmentFor(otherServer), other.root(),
                std::chrono::seconds(120));
            ASSERT_EQ(0, made.exitStatus) << made.err;
            std::string foreign = testing_support::classDataArchiveIn(other.appDataFolder());
            ASSERT_FALSE(foreign.empty());
            // This installation's own archive has to go, or two entries would qualify and the
            // listing order would choose. The copy is named after its own bytes with this stem, so
            // it passes every check of prepare() and the decision falls to the machine.
            fs::remove(archive);
            fs::copy_file(foreign, nameOf(readFile(foreign), stem()));
        } else if (what == "its jar copied anew") {
            // The same bytes, a new file: the machine knows the jar by its
            // size and time.
            std::string bytes = readFile(jarPath());
            fs::remove(jarPath());
            writeFile(jarPath(), bytes);
            // Moves the time clearly away from the recorded one, even if the copy was made within
            // the same clock tick. The hash is unchanged, so the archive's name still fits and
            // prepare() accepts it.
            fs::last_write_time(jarPath(), fs::file_time_type::clock::now() + std::chrono::hours(1));
        } else if (what == "a link in its place") {
            // The target is a whole archive of the right name, so following the link would
            // succeed; the refusal has to come from the link itself.
            fs::rename(archive, outside);
            fs::create_symlink(outside, archive);
        } else {
            fs::remove(archive);
            // Opening a FIFO for reading the ordinary way waits for a writer, and the start would
            // then run into its time limit.
            ASSERT_EQ(0, ::mkfifo(archive.c_str(), 0600));
        }

        Lines after = start();
        EXPECT_EQ(1u, linesWith(after, c.line).size()) << testing_support::indented(after);
        // Shows that the refused archive was really not used, not merely reported.
        EXPECT_NE("shared objects file (top)", mainSource());
        if (what == "a link in its place") {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(outside)));
            fs::remove(outside);
        }
        // At most one more start makes the new archive, and the next maps it.
        if (testing_support::classDataArchiveIn(mBundle.appDataFolder()).empty()) start();
        // An archive refused by prepare() is replaced at the end of that same start. One refused
        // by the runtime is not, as that start was already told to use an archive and not to write
        // one, so the extra start above makes it.
        ASSERT_FALSE(testing_support::classDataArchiveIn(mBundle.appDataFolder()).empty());
        start();
        EXPECT_EQ("shared objects file (top)", mainSource());
    }
}

// Another process plants links to a file outside at every name the archive
// takes, again and again, while starts write and map it: every start runs
// the game, and the file outside never changes.
TEST_F(ClassDataArchiveProcessTest, ARacingPlanterChangesNothingOutside) {
    start();
    const std::string archive = testing_support::classDataArchiveIn(mBundle.appDataFolder());
    ASSERT_FALSE(archive.empty());
    fs::remove(archive);
    const std::string outside = mBundle.root() + "/outside.txt";
    const std::string kept(100000, 'k');
    writeFile(outside, kept);
    const std::vector<std::string> names = {stem() + ".jsa.tmp", archive};

    std::atomic<bool> stop{false};
    std::atomic<unsigned long> planted{0};
    std::thread planter([&]() {
        while (!stop) {
            for (const std::string& name : names) {
                // A link in place of whatever is there, in one step.
                const std::string link = name + ".planted";
                ::unlink(link.c_str());
                if (::symlink(outside.c_str(), link.c_str()) == 0 && ::rename(link.c_str(), name.c_str()) == 0)
                    ++planted;
            }
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 4; ++i) start();
    stop = true;
    planter.join();
    EXPECT_GT(planted.load(), 0u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(outside)));
    EXPECT_TRUE(readFile(outside) == kept);
    for (const std::string& name : names) fs::remove(name);
    // Left alone, the starts make and map the archive again.
    start();
    start();
    EXPECT_EQ("shared objects file (top)", mainSource());
}

// Another process changes the archive in place, again and again (cuts it,
// writes it back whole), while starts map it: the machine maps a sealed copy
// of the bytes checked, so every start runs the game and none ends with a
// fault of the machine.
TEST_F(ClassDataArchiveProcessTest, AnArchiveChangedInPlaceWhileMappedEndsNoStart) {
    start();
    start();
    const std::string archive = testing_support::classDataArchiveIn(mBundle.appDataFolder());
    ASSERT_FALSE(archive.empty());
    fs::permissions(archive, fs::perms::owner_write, fs::perm_options::add);
    const std::string whole = readFile(archive);

    std::atomic<bool> stop{false};
    std::atomic<unsigned long> changes{0};
    std::thread changer([&]() {
        while (!stop) {
            // The same file, never a new one: cut to half, then whole again.
            if (::truncate(archive.c_str(), static_cast<off_t>(whole.size() / 2)) == 0) ++changes;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
            file.write(whole.data(), static_cast<std::streamsize>(whole.size()));
            std::this_thread::yield();
        }
    });
    int mapped = 0;
    for (int i = 0; i < 6; ++i) {
        start();
        if (mainSource() == "shared objects file (top)") ++mapped;
    }
    stop = true;
    changer.join();
    EXPECT_GT(changes.load(), 0u);
    for (const fs::directory_entry& entry : fs::directory_iterator(mBundle.appDataFolder()))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find("hs_err_pid")) << entry.path();
    std::printf("%d of 6 starts mapped the archive while it was changed %lu times\n", mapped, changes.load());
}

TEST_F(ClassDataArchiveProcessTest, AnUpdatedJarReplacesTheArchive) {
    start();
    std::string old = testing_support::classDataArchiveIn(mBundle.appDataFolder());
    ASSERT_FALSE(old.empty());

    rewriteJarWithComment(jarPath(), "update 2");
    // Without this the manifest would still carry the old jar's hash.
    serveCurrent();
    // The new hash gives a new stem, so this start finds the old archive to be foreign, removes
    // it, and writes its own at the end.
    Lines updated = start();
    EXPECT_TRUE(testing_support::contains(
        updated, "Class-data archive removed: " + old + " (another launcher, runtime or copy)"));
    std::string archive = testing_support::classDataArchiveIn(mBundle.appDataFolder());
    ASSERT_FALSE(archive.empty());
    // stem() now hashes the updated jar, so this ties the new archive to the new bytes.
    EXPECT_EQ(0u, archive.rfind(stem() + "-", 0)) << archive;
    EXPECT_NE(old, archive);
    start();
    EXPECT_EQ("shared objects file (top)", mainSource());
}

}  // namespace
