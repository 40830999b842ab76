/*
 * Drives the unpacker with good, cut, damaged and oversized streams and checks its result, its log
 * lines and the bytes at the destination. Inputs come from an encoder helper or an external tool,
 * and some then have header fields or stream bytes overwritten. The fixture runs each call with a
 * log of its own and hands the lines back, and the tests compare the whole list, so an extra or
 * missing line fails as well. The last tests turn to links, devices and a small mounted disk, and
 * skip what the machine cannot offer.
 */
#include "util/LzmaUnpacker.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/ArchiveBuilders.h"
#include "testing/PeakDiskUse.h"
#include "testing/SmallDisk.h"
#include "testing/TempDir.h"
#include "util/DiskBudget.h"
#include "util/File.h"
#include "util/LogFile.h"

namespace {

using testing_support::LzmaForm;
using testing_support::TempDir;
using testing_support::readFile;
using testing_support::writeFile;

// GoogleTest builds a new fixture object for each test, so the directory and the log counter start
// afresh and tests share no files.
class LzmaUnpackerTest : public ::testing::Test {
protected:
    // Unpacks source into destination with a fresh log and returns its lines.
    std::vector<std::string> unpack(const std::string& source, const std::string& destination,
                                    bool expectedResult) {
        // The counter goes up before it is used, so the first log is log-1.txt and a second call
        // in the same test cannot pick up the lines of the first.
        const std::string logPath = dir.file("log-" + std::to_string(++logCount) + ".txt");
        {
            // The inner scope ends the log's life before the file is read back, so the lines are
            // read only after the log object is gone.
            LogFile log(logPath, false, false);
            EXPECT_EQ(expectedResult, LzmaUnpacker::unpackFile(File(source), File(destination), log))
                << source;
        }
        return testing_support::readLines(logPath);
    }

    TempDir dir;
    int logCount = 0;
};

TEST_F(LzmaUnpackerTest, DecodesWhatRealEncodersWrite) {
    struct Case {
        const char* name;
        size_t size;
        LzmaForm form;
        bool withTool;
    };
    // 700 * 1024 + 7 is 716807 bytes, ten times 64 KiB and 61447 more. Being odd, it is no
    // multiple of a power-of-two buffer, so the last piece of output is a partial one, while 1 <<
    // 16 ends exactly on such a boundary.
    const Case cases[] = {
        {"tool-empty", 0, LzmaForm::UnknownSizeWithEndMarker, true},
        {"tool-small", 1000, LzmaForm::UnknownSizeWithEndMarker, true},
        {"tool-large", 700 * 1024 + 7, LzmaForm::UnknownSizeWithEndMarker, true},
        {"known-empty", 0, LzmaForm::KnownSize, false},
        {"known-small", 1000, LzmaForm::KnownSize, false},
        {"known-exact-buffer", 1 << 16, LzmaForm::KnownSize, false},
        {"known-large", 700 * 1024 + 7, LzmaForm::KnownSize, false},
        {"marker-small", 1000, LzmaForm::UnknownSizeWithEndMarker, false},
        {"marker-large", 700 * 1024 + 7, LzmaForm::UnknownSizeWithEndMarker, false},
    };
    for (const Case& c : cases) {
        const std::string plain = testing_support::compressibleBytes(c.size, 3);
        const std::string source = dir.file(std::string(c.name) + ".lzma");
        // The tool works on files, so the plain bytes are written out first. The form field steers
        // only the other branch; here it just records what the tool produces.
        if (c.withTool) {
            ASSERT_TRUE(writeFile(dir.file(c.name), plain));
            ASSERT_TRUE(testing_support::lzmaWithTool(dir.file(c.name), source)) << c.name;
        } else {
            const std::string packed = testing_support::lzmaAlone(plain, c.form);
            ASSERT_FALSE(packed.empty()) << c.name;
            ASSERT_TRUE(writeFile(source, packed));
        }
        // A longer file at the destination is truncated, not overwritten in part.
        const std::string destination = dir.file(std::string(c.name) + ".out");
        // Even the empty cases start with 5000 bytes of 'x' here, so any leftover would show when
        // the destination is compared with the plain bytes.
        ASSERT_TRUE(writeFile(destination, std::string(c.size + 5000, 'x')));

        const std::vector<std::string> expectedLog = {"Unpack " + source, "Unpack successful"};
        EXPECT_EQ(expectedLog, unpack(source, destination, true)) << c.name;
        EXPECT_TRUE(readFile(destination) == plain) << c.name;
    }
}

TEST_F(LzmaUnpackerTest, StreamsThatEndTooEarlyAreDataErrors) {
    const std::string plain = testing_support::compressibleBytes(300 * 1024, 5);
    const std::string known = testing_support::lzmaAlone(plain, LzmaForm::KnownSize);
    const std::string marker = testing_support::lzmaAlone(plain, LzmaForm::UnknownSizeWithEndMarker);
    ASSERT_FALSE(known.empty());
    ASSERT_FALSE(marker.empty());
    struct Case {
        const char* name;
        std::string bytes;
        // True demands at least one decoded byte at the destination. False leaves the amount open,
        // because an empty file also counts as a correct prefix below.
        bool leavesPrefix;
    };
    const Case cases[] = {
        // Size unknown and no end marker: the decoder cannot tell the end.
        {"no-marker", testing_support::lzmaAlone(plain, LzmaForm::UnknownSizeNoEndMarker), false},
        {"known-truncated", known.substr(0, known.size() / 2), true},
        {"marker-truncated", marker.substr(0, marker.size() / 2), true},
        {"marker-without-last-bytes", marker.substr(0, marker.size() - 3), true},
    };
    for (const Case& c : cases) {
        // The header takes 13 bytes. A longer input makes sure that the stream itself ends too
        // early, since a cut header is logged differently, as the test of damaged input shows.
        ASSERT_GT(c.bytes.size(), 13u) << c.name;
        const std::string source = dir.file(std::string(c.name) + ".lzma");
        const std::string destination = dir.file(std::string(c.name) + ".out");
        ASSERT_TRUE(writeFile(source, c.bytes));

        const std::vector<std::string> expectedLog = {"Unpack " + source, "Data error"};
        EXPECT_EQ(expectedLog, unpack(source, destination, false)) << c.name;
        // What was decoded before the end stays in the destination.
        const std::string written = readFile(destination);
        // Compares only as many bytes of plain as were written. An empty file passes; a file
        // longer than plain fails, because the lengths then differ.
        EXPECT_TRUE(plain.compare(0, written.size(), written) == 0) << c.name;
        if (c.leavesPrefix) {
            EXPECT_GT(written.size(), 0u) << c.name;
        }
    }
}

TEST_F(LzmaUnpackerTest, DamagedInputIsReportedWithItsCode) {
    const std::string plain = testing_support::compressibleBytes(200 * 1024, 9);
    std::string corrupt = testing_support::lzmaAlone(plain, LzmaForm::UnknownSizeWithEndMarker);
    // Keeps the damage inside the string and well past the header. With 4097 bytes it would start
    // at 2048 and end before 3072.
    ASSERT_GT(corrupt.size(), 4096u);
    for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 1024; ++i) corrupt[i] = '\xff';
    std::string badProperties = testing_support::lzmaAlone(plain, LzmaForm::KnownSize);
    badProperties[0] = '\xff';  // lc, lp and pb out of range

    struct Case {
        const char* name;
        std::string bytes;
        const char* line;
    };
    // The short inputs cut from badProperties keep its bad first byte and still expect "6", not
    // "4": a header that is too short is reported before its properties are judged. Twelve bytes
    // is the longest header that is still incomplete.
    const Case cases[] = {
        {"corrupt", corrupt, "Data error"},
        {"bad-properties", badProperties, "4"},
        // Shorter than the 13-byte header.
        {"empty", "", "6"},
        {"five-bytes", badProperties.substr(0, 5), "6"},
        {"twelve-bytes", badProperties.substr(0, 12), "6"},
    };
    for (const Case& c : cases) {
        const std::string source = dir.file(std::string(c.name) + ".lzma");
        ASSERT_TRUE(writeFile(source, c.bytes));
        const std::vector<std::string> expectedLog = {"Unpack " + source, c.line};
        EXPECT_EQ(expectedLog, unpack(source, dir.file(std::string(c.name) + ".out"), false))
            << c.name;
    }
}

// The header's dictionary size, bytes 1 to 4, least significant first.
std::string withDictionarySize(std::string file, uint32_t size) {
    // For 64u << 20, which is 0x04000000, bytes 1 to 4 become 00 00 00 04. The string must hold at
    // least five bytes; it is taken by value, so the caller's stream stays as it was and can be
    // patched again for the next case.
    for (int i = 0; i < 4; ++i) file[1 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return file;
}

// The process's peak resident memory so far, in KiB.
long peakKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(LzmaUnpackerTest, DictionariesUpTo64MiBDecodeLargerOnesAreRefused) {
    // The dictionary only bounds how far back the stream may refer, so a
    // real stream decodes alike under any header size at least its own.
    const std::string plain = testing_support::compressibleBytes(100 * 1024, 4);
    const std::string marker = testing_support::lzmaAlone(plain, LzmaForm::UnknownSizeWithEndMarker);
    const std::string known = testing_support::lzmaAlone(plain, LzmaForm::KnownSize);
    ASSERT_FALSE(marker.empty());
    ASSERT_FALSE(known.empty());
    struct Case {
        const char* name;
        std::string bytes;
        bool decodes;
    };
    // The first two cases sit exactly on the limit of 67108864 bytes and must still decode, so the
    // bound is inclusive. UINT32_MAX is the largest value the four-byte field can hold, one byte
    // short of 4 GiB.
    const Case cases[] = {
        {"64-mib", withDictionarySize(marker, 64u << 20), true},  // the encoders' largest preset
        {"64-mib-known-size", withDictionarySize(known, 64u << 20), true},
        {"96-mib", withDictionarySize(marker, 96u << 20), false},
        {"1-gib-known-size", withDictionarySize(known, 1u << 30), false},
        {"4-gib", withDictionarySize(marker, UINT32_MAX), false},
    };
    for (const Case& c : cases) {
        const std::string source = dir.file(std::string(c.name) + ".lzma");
        const std::string destination = dir.file(std::string(c.name) + ".out");
        ASSERT_TRUE(writeFile(source, c.bytes));
        const std::vector<std::string> expectedLog = {
            "Unpack " + source, c.decodes ? "Unpack successful" : "Can not allocate memory"};
        EXPECT_EQ(expectedLog, unpack(source, destination, c.decodes)) << c.name;
        // A refused header must leave no decoded byte at the destination, so the expected content
        // is then empty.
        EXPECT_TRUE(readFile(destination) == (c.decodes ? plain : "")) << c.name;
    }
}

TEST_F(LzmaUnpackerTest, HugeDictionaryIsRefusedBeforeAnythingIsAllocated) {
    // 1 GiB of zeros packs into about 148 KiB; under a header claiming a
    // 4 GiB dictionary the whole output would stay in memory.
    const std::string packed = testing_support::lzmaAloneOfZeros(1ull << 30);
    ASSERT_FALSE(packed.empty());
    // Keeps the packed input so small that its own size cannot explain a growth near the 32 MiB
    // allowed below.
    ASSERT_LT(packed.size(), 200u * 1024);
    const std::string source = dir.file("zeros.lzma");
    const std::string destination = dir.file("zeros.out");
    ASSERT_TRUE(writeFile(source, withDictionarySize(packed, UINT32_MAX)));

    // The peak is a high-water mark that never falls, so it is taken after the input has been
    // built. The difference then counts only what the unpacking adds on top, and 32 * 1024 KiB is
    // far below the 4 GiB the header claims.
    const long before = peakKib();
    EXPECT_EQ((std::vector<std::string>{"Unpack " + source, "Can not allocate memory"}),
              unpack(source, destination, false));
    EXPECT_LT(peakKib() - before, 32 * 1024) << "KiB more at the peak";
    EXPECT_EQ("", readFile(destination));
}

TEST_F(LzmaUnpackerTest, FilesThatCannotBeOpened) {
    const std::string missing = dir.file("missing.lzma");
    const std::string destination = dir.file("out");
    EXPECT_EQ((std::vector<std::string>{"Unpack " + missing, "Unable to open: " + missing}),
              unpack(missing, destination, false));
    EXPECT_FALSE(File(destination).exist()) << "no destination for a missing source";

    // The source is valid this time, so the missing folder of the destination is the only reason
    // left to fail.
    const std::string source = dir.file("good.lzma");
    ASSERT_TRUE(writeFile(source, testing_support::lzmaAlone("abc", LzmaForm::KnownSize)));
    const std::string inMissingFolder = dir.file("no-such-folder/out");
    EXPECT_EQ((std::vector<std::string>{"Unpack " + source, "Unable to open: " + inMissingFolder}),
              unpack(source, inMissingFolder, false));
}

TEST_F(LzmaUnpackerTest, NeverWritesThroughALinkAtTheDestination) {
    namespace fs = std::filesystem;
    const std::string plain = testing_support::compressibleBytes(100 * 1024, 4);
    const std::string source = dir.file("_tmpJava.lzma");
    ASSERT_TRUE(writeFile(source, testing_support::lzmaAlone(plain, LzmaForm::KnownSize)));
    // A second directory holds the link's target, so a write that followed the link would land
    // outside the folder being unpacked into.
    TempDir elsewhere;
    const std::string outside = elsewhere.file("player-file");
    ASSERT_TRUE(writeFile(outside, "the player's own file"));
    const std::string destination = dir.file("_tmpJava.zip");
    fs::create_symlink(outside, destination);

    EXPECT_EQ((std::vector<std::string>{"Unpack " + source, "Unpack successful"}),
              unpack(source, destination, true));
    EXPECT_TRUE(readFile(outside) == "the player's own file") << "written through the link";
    // symlink_status() looks at the entry itself. A plain status() would follow a link and report
    // the regular file behind it, so the check would pass even with the link still in place.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination)));
    EXPECT_TRUE(readFile(destination) == plain);
}

TEST_F(LzmaUnpackerTest, ReadAndWriteFailures) {
    // Nothing but a regular file is opened: a directory, a FIFO (which would
    // block the read), a link to /dev/zero (which would never end).
    ASSERT_EQ(0, ::mkfifo(dir.file("fifo").c_str(), 0600));
    std::filesystem::create_symlink("/dev/zero", dir.file("zero"));
    // Each source must be turned down at the open. If one were read instead, the test could hang
    // rather than fail.
    for (const std::string& source : {dir.path(), dir.file("fifo"), dir.file("zero")})
        EXPECT_EQ((std::vector<std::string>{"Unpack " + source, "Unable to open: " + source}),
                  unpack(source, dir.file("out"), false));

    // The skip comes this late so that the checks above still run on systems without the device.
    // On Linux every write to /dev/full fails as if the disk had no space left.
    if (!File("/dev/full").exist()) GTEST_SKIP() << "no /dev/full";
    // Small output fails only when the file is closed; large output while writing.
    const size_t sizes[] = {100, 1 << 20};
    for (size_t size : sizes) {
        const std::string source = dir.file("full-" + std::to_string(size) + ".lzma");
        ASSERT_TRUE(writeFile(source, testing_support::lzmaAlone(std::string(size, 'z'),
                                                                 LzmaForm::KnownSize)));
        // A write that fails has its own log line, distinct from the one for a disk whose free
        // space is found too small beforehand.
        EXPECT_EQ((std::vector<std::string>{"Unpack " + source, "Can not write output file"}),
                  unpack(source, "/dev/full", false))
            << size;
    }
}

// The header's plain size, bytes 5 to 12, least significant first.
std::string withDeclaredSize(std::string file, uint64_t size) {
    // For 256u << 20, which is 0x10000000, bytes 5 to 12 become 00 00 00 10 and four zeros. The
    // 64-bit type keeps the last shift, by 56 bits, within range.
    for (int i = 0; i < 8; ++i) file[5 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return file;
}

// The plain data is four times the size of the disk, so unpacking can only end in a refusal. What
// the two cases differ in is when it comes: on the way, or before the first byte.
TEST_F(LzmaUnpackerTest, BombsNeverFillTheDisk) {
    testing_support::SmallDisk disk(64ull << 20);
    if (!disk.available()) GTEST_SKIP() << "mounting a small disk needs root";
    // 256 MiB of zeros from a sparse file, packed by the tool (size unknown).
    const std::string zeros = dir.file("zeros.bin");
    ASSERT_EQ(0, testing_support::runCommand("truncate -s 256M " + testing_support::shellQuote(zeros)));
    const std::string unknownSize = dir.file("bomb.lzma");
    ASSERT_EQ(0, testing_support::runCommand("xz --format=lzma -0 -c " +
                                             testing_support::shellQuote(zeros) + " > " +
                                             testing_support::shellQuote(unknownSize)));
    const std::string knownSize = dir.file("bomb-known.lzma");
    // Only the size field changes, and it is set to the true size, so both cases decode the same
    // stream and differ just in what the header reveals.
    ASSERT_TRUE(writeFile(knownSize, withDeclaredSize(readFile(unknownSize), 256u << 20)));

    struct Case {
        const char* name;
        const std::string& source;
        unsigned long long maxPeak;
    };
    // The first limit is the disk less the reserve plus 4 MiB of slack. The second is 1 MiB, far
    // less than the output, so an attempt to decode first and check later would be noticed.
    const Case cases[] = {
        // Ends at the reserve: at most one check interval past it.
        {"size unknown", unknownSize, disk.size() - DiskBudget::kDefaultReserve + (4u << 20)},
        // Refused before anything is written.
        {"size declared", knownSize, 1u << 20},
    };
    for (const Case& c : cases) {
        const std::string destination = disk.file("launcher.jar");
        // Measuring starts before the unpacking and is stopped before the peak is read. The
        // highest use is what counts, since the size left at the end would not show a short spike.
        testing_support::PeakDiskUse use(disk);
        const std::vector<std::string> lines = unpack(c.source, destination, false);
        use.stop();
        use.print((std::string("LZMA-alone with 256 MiB of zeros, ") + c.name + ", 64 MiB disk").c_str());
        EXPECT_EQ((std::vector<std::string>{"Unpack " + c.source,
                                            "Not enough free disk space for the unpacked file"}),
                  lines)
            << c.name;
        EXPECT_LE(use.peakBytes(), c.maxPeak) << c.name;
        // Output decoded before the failure stays at the destination, so it is removed to give the
        // next case the space back.
        File(destination).remove();
    }
}

}  // namespace
