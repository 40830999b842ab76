#include "util/LzmaStreamDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/ArchiveBuilders.h"
#include "testing/SmallDisk.h"
#include "testing/TempDir.h"
#include "util/File.h"
#include "util/SHA1.h"

namespace {

using Status = LzmaStreamDecoder::Status;
using testing_support::LzmaForm;
using testing_support::TempDir;
using testing_support::readFile;

// Feeds bytes in chunks of chunkSize (the last one shorter); false as soon
// as the decoder refuses one.
bool feedInChunks(LzmaStreamDecoder& decoder, const std::string& bytes, size_t chunkSize) {
    for (size_t offset = 0; offset < bytes.size(); offset += chunkSize) {
        const size_t size = std::min(chunkSize, bytes.size() - offset);
        if (!decoder.feed(bytes.data() + offset, size)) return false;
    }
    return true;
}

// The header's plain size, bytes 5 to 12, least significant first.
std::string withDeclaredSize(std::string file, uint64_t size) {
    for (int i = 0; i < 8; ++i) file[5 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return file;
}

TEST(LzmaStreamDecoderTest, DecodesWhateverTheChunksAre) {
    const std::string plain = testing_support::compressibleBytes(300 * 1024 + 11, 7);
    const std::string known = testing_support::lzmaAlone(plain, LzmaForm::KnownSize);
    const std::string marker = testing_support::lzmaAlone(plain, LzmaForm::UnknownSizeWithEndMarker);
    ASSERT_FALSE(known.empty());
    ASSERT_FALSE(marker.empty());
    struct Case {
        const char* name;
        const std::string& bytes;
        size_t chunk;
    };
    const Case cases[] = {
        // Single bytes split the header and every later step.
        {"known-1", known, 1},
        {"marker-1", marker, 1},
        {"known-12", known, 12},  // the header completes within the second chunk
        {"marker-13", marker, 13},
        {"known-4093", known, 4093},
        {"marker-65536", marker, 65536},
        {"known-whole", known, known.size()},
        {"marker-whole", marker, marker.size()},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string output = dir.file(std::string(c.name) + ".out");
        LzmaStreamDecoder decoder(output);
        EXPECT_TRUE(feedInChunks(decoder, c.bytes, c.chunk)) << c.name;
        EXPECT_TRUE(decoder.finish()) << c.name;
        EXPECT_EQ(Status::Finished, decoder.status()) << c.name;
        EXPECT_EQ(plain.size(), decoder.written()) << c.name;
        EXPECT_TRUE(readFile(output) == plain) << c.name;
        // Hashed as written: the plain bytes' SHA-1, whatever the chunks.
        SHA1 expected;
        expected.update(plain);
        EXPECT_EQ(expected.final(), decoder.sha1()) << c.name;
    }
}

// Whether `xz -t` takes the file as an intact LZMA-alone file.
bool xzTakes(const std::string& path) {
    return testing_support::runCommand("xz --format=lzma -t " + testing_support::shellQuote(path) +
                                       " 2>/dev/null") == 0;
}

std::string withByte(std::string file, size_t at, char value) {
    file[at] = value;
    return file;
}

std::string withDictionary(std::string file, uint32_t size) {
    for (int i = 0; i < 4; ++i) file[1 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return file;
}

// The damaged files of xz's own test set, made here: from xz's output (size
// unknown, end marker) and from an encoder that writes the size and no end
// marker, with their headers edited, cut short or followed by more bytes.
// Each is judged by `xz -t` first; the decoder must agree with it on every
// one, whatever the chunks.
TEST(LzmaStreamDecoderTest, DamagedFilesFailAsXzTestSays) {
    TempDir dir;
    const std::string plain = testing_support::compressibleBytes(200 * 1024, 3);
    ASSERT_TRUE(testing_support::writeFile(dir.file("plain"), plain));
    ASSERT_TRUE(testing_support::lzmaWithTool(dir.file("plain"), dir.file("xz.lzma")));
    const std::string marker = readFile(dir.file("xz.lzma"));
    const std::string known = testing_support::lzmaAlone(plain, LzmaForm::KnownSize);
    ASSERT_FALSE(marker.empty());
    ASSERT_FALSE(known.empty());
    struct Case {
        const char* name;
        std::string bytes;
        bool intact;
    };
    const Case cases[] = {
        {"marker", marker, true},
        {"known", known, true},
        {"marker-with-its-size", withDeclaredSize(marker, plain.size()), true},
        {"too-small-size-without-end-marker", withDeclaredSize(known, plain.size() - 1), false},
        {"half-size-without-end-marker", withDeclaredSize(known, plain.size() / 2), false},
        {"too-small-size-with-end-marker", withDeclaredSize(marker, plain.size() - 1), false},
        {"too-large-size-without-end-marker", withDeclaredSize(known, plain.size() + 1), false},
        {"too-large-size-with-end-marker", withDeclaredSize(marker, plain.size() + 1), false},
        {"known-truncated-by-one", known.substr(0, known.size() - 1), false},
        {"known-truncated", known.substr(0, known.size() / 2), false},
        {"marker-truncated-by-one", marker.substr(0, marker.size() - 1), false},
        {"known-trailing-garbage", known + "garbage", false},
        {"marker-trailing-garbage", marker + "garbage", false},
        {"marker-trailing-zero", marker + std::string(1, '\0'), false},
        {"properties-225", withByte(known, 0, static_cast<char>(225)), false},
        {"dictionary-of-3-bytes", withDictionary(known, 3), false},
    };
    for (const Case& c : cases) {
        const std::string input = dir.file(std::string(c.name) + ".lzma");
        ASSERT_TRUE(testing_support::writeFile(input, c.bytes));
        ASSERT_EQ(c.intact, xzTakes(input)) << c.name << ": the fixture is not what it claims";
        for (size_t chunk : {size_t(1), size_t(4096), c.bytes.size()}) {
            LzmaStreamDecoder decoder(dir.file("out"));
            feedInChunks(decoder, c.bytes, chunk);
            EXPECT_EQ(c.intact, decoder.finish()) << c.name << " in chunks of " << chunk;
            if (c.intact) {
                EXPECT_TRUE(readFile(dir.file("out")) == plain) << c.name;
            }
        }
    }
}

// What is not an LZMA-alone header is refused as such, never as a file too
// large for the disk: the jar itself, a captive portal's page, random bytes,
// sizes and dictionaries no encoder writes. Only a sane header is asked for
// room, and against the expected input size a declared size is judged too.
TEST(LzmaStreamDecoderTest, OnlyASaneHeaderIsAskedForRoom) {
    const std::string known =
        testing_support::lzmaAlone(testing_support::compressibleBytes(50000, 4), LzmaForm::KnownSize);
    std::string random(4096, '\0');
    unsigned seed = 12345;
    for (char& c : random) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    // Random headers with properties in range.
    random[0] = 0x5d;
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<uint64_t> expectedInput;
        Status status;
    };
    const Case cases[] = {
        {"jar", std::string("PK\x03\x04\x14\x00\x08\x08\x08\x00", 10) + std::string(100, 'j'), {},
         Status::UnsupportedProperties},
        {"portal", "<!DOCTYPE html><html><head><title>Sign in to the network</title>", {},
         Status::UnsupportedProperties},
        {"random", random, {}, Status::UnsupportedProperties},
        {"declared-1-eib", withDeclaredSize(known, 1ull << 60), {}, Status::UnsupportedProperties},
        {"dictionary-2^n+1", withDictionary(known, (1u << 20) + 1), {}, Status::UnsupportedProperties},
        {"implausible-for-its-size", withDeclaredSize(known, 8193ull * 1000), 1000, Status::DataError},
        // A sane header: now the room counts.
        {"sane-header", withDeclaredSize(known, 8192ull * 1000), 1000, Status::NoSpace},
        {"dictionary-3*2^19", withDictionary(known, 3u << 19), {}, Status::NoSpace},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // A reserve no disk has: any request for room fails.
        LzmaStreamDecoder decoder(dir.file("out"), 1ull << 62);
        decoder.setExpectedInputSize(c.expectedInput);
        EXPECT_FALSE(feedInChunks(decoder, c.bytes, 4096)) << c.name;
        EXPECT_EQ(c.status, decoder.status()) << c.name;
        EXPECT_EQ("", readFile(dir.file("out"))) << c.name;
    }
}

TEST(LzmaStreamDecoderTest, FailuresAreReportedByStatus) {
    const std::string plain = testing_support::compressibleBytes(200 * 1024, 9);
    const std::string known = testing_support::lzmaAlone(plain, LzmaForm::KnownSize);
    const std::string marker = testing_support::lzmaAlone(plain, LzmaForm::UnknownSizeWithEndMarker);
    ASSERT_GT(marker.size(), 4096u);
    std::string corrupt = marker;
    for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 1024; ++i) corrupt[i] = '\xff';
    std::string badProperties = known;
    badProperties[0] = '\xff';
    std::string hugeDictionary = marker;
    for (int i = 1; i < 5; ++i) hugeDictionary[i] = '\xff';

    struct Case {
        const char* name;
        std::string bytes;
        Status status;
        bool feedFails;  // the failure shows while feeding, not only at finish()
    };
    const Case cases[] = {
        {"corrupt", corrupt, Status::DataError, true},
        {"known-truncated", known.substr(0, known.size() / 2), Status::DataError, false},
        {"marker-truncated", marker.substr(0, marker.size() - 3), Status::DataError, false},
        {"no-marker", testing_support::lzmaAlone(plain, LzmaForm::UnknownSizeNoEndMarker),
         Status::DataError, false},
        {"bad-properties", badProperties, Status::UnsupportedProperties, true},
        {"huge-dictionary", hugeDictionary, Status::MemoryError, true},
        {"empty", "", Status::InputTooShort, false},
        {"twelve-bytes", known.substr(0, 12), Status::InputTooShort, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string output = dir.file(std::string(c.name) + ".out");
        LzmaStreamDecoder decoder(output);
        EXPECT_EQ(!c.feedFails, feedInChunks(decoder, c.bytes, 4096)) << c.name;
        EXPECT_FALSE(decoder.finish()) << c.name;
        EXPECT_EQ(c.status, decoder.status()) << c.name;
        EXPECT_FALSE(decoder.feed("x", 1)) << c.name << ": a failed decoder stays failed";
        // What was decoded of an intact stream is its own beginning.
        const std::string written = readFile(output);
        if (c.bytes != corrupt) {
            EXPECT_TRUE(plain.compare(0, written.size(), written) == 0) << c.name;
        }
        if (c.status == Status::NoSpace || c.status == Status::MemoryError) {
            EXPECT_EQ("", written) << c.name;
        }
    }
}

TEST(LzmaStreamDecoderTest, UnknownSizeEndsAtTheReserve) {
    // A disk of its own: other writers would move the free space.
    testing_support::SmallDisk disk(48ull << 20);
    if (!disk.available()) GTEST_SKIP() << "mounting a small disk needs root";
    // A reserve that leaves 8 MiB to write; 1 GiB of zeros would follow.
    const std::string bomb = testing_support::lzmaAloneOfZeros(1ull << 30);
    ASSERT_FALSE(bomb.empty());
    const std::string output = disk.file("bomb.out");
    LzmaStreamDecoder decoder(output, 40ull << 20);
    EXPECT_FALSE(feedInChunks(decoder, bomb, 65536));
    EXPECT_EQ(Status::NoSpace, decoder.status());
    EXPECT_FALSE(decoder.finish());
    // Past the 8 MiB by at most one check interval (4 MiB).
    EXPECT_GT(decoder.written(), 8ull << 20);
    EXPECT_LT(decoder.written(), 13ull << 20);
    EXPECT_EQ(decoder.written(), readFile(output).size());
    decoder.discard();
    EXPECT_FALSE(File(output).exist());
}

TEST(LzmaStreamDecoderTest, RestartDecodesTheStreamAgainFromItsStart) {
    const std::string plain = testing_support::compressibleBytes(150 * 1024, 5);
    const std::string marker = testing_support::lzmaAlone(plain, LzmaForm::UnknownSizeWithEndMarker);
    ASSERT_FALSE(marker.empty());
    TempDir dir;
    const std::string output = dir.file("out");
    LzmaStreamDecoder decoder(output);
    // A cut, then the same bytes again from the first one (a resumed download).
    EXPECT_TRUE(decoder.feed(marker.data(), marker.size() / 2));
    EXPECT_EQ("", decoder.sha1());
    EXPECT_TRUE(decoder.restart());
    EXPECT_EQ(0u, decoder.written());
    EXPECT_TRUE(feedInChunks(decoder, marker, 777));
    EXPECT_TRUE(decoder.finish());
    EXPECT_TRUE(readFile(output) == plain);
    // The hash is of the bytes since the restart only.
    SHA1 expected;
    expected.update(plain);
    const std::string plainSha1 = expected.final();
    EXPECT_EQ(plainSha1, decoder.sha1());
    // And after a failure.
    std::string corrupt = marker;
    corrupt[20] = static_cast<char>(corrupt[20] ^ 0x55);
    corrupt[21] = static_cast<char>(corrupt[21] ^ 0x55);
    EXPECT_TRUE(decoder.restart());
    feedInChunks(decoder, corrupt, 4096);
    EXPECT_FALSE(decoder.finish());
    EXPECT_EQ("", decoder.sha1());
    EXPECT_TRUE(decoder.restart());
    EXPECT_TRUE(feedInChunks(decoder, marker, 4096));
    EXPECT_TRUE(decoder.finish());
    EXPECT_TRUE(readFile(output) == plain);
    EXPECT_EQ(plainSha1, decoder.sha1());
}

TEST(LzmaStreamDecoderTest, DiscardRemovesTheOutput) {
    const std::string plain = testing_support::compressibleBytes(10000, 2);
    const std::string known = testing_support::lzmaAlone(plain, LzmaForm::KnownSize);
    TempDir dir;
    const std::string output = dir.file("out");
    {
        LzmaStreamDecoder decoder(output);
        EXPECT_TRUE(feedInChunks(decoder, known, 100));
        EXPECT_TRUE(decoder.finish());
        decoder.discard();
        EXPECT_FALSE(File(output).exist());
        EXPECT_FALSE(decoder.feed(known.data(), known.size()));
        EXPECT_FALSE(decoder.finish());
    }
    {
        // Mid-stream, with the file still open.
        LzmaStreamDecoder decoder(output);
        EXPECT_TRUE(decoder.feed(known.data(), known.size() / 2));
        decoder.discard();
        EXPECT_FALSE(File(output).exist());
    }
}

// A link planted at the output path, before the decoder is made and again
// before it restarts: the file it points to stays as it was.
TEST(LzmaStreamDecoderTest, NeverWritesThroughALinkAtTheOutput) {
    namespace fs = std::filesystem;
    const std::string plain = testing_support::compressibleBytes(200 * 1024, 9);
    const std::string known = testing_support::lzmaAlone(plain, LzmaForm::KnownSize);
    ASSERT_FALSE(known.empty());
    TempDir elsewhere;
    const std::string outside = elsewhere.file("player-file");
    ASSERT_TRUE(testing_support::writeFile(outside, "the player's own file"));
    TempDir dir;
    const std::string output = dir.file("launchertmp.jar");
    fs::create_symlink(outside, output);

    LzmaStreamDecoder decoder(output);
    ASSERT_EQ(Status::Decoding, decoder.status());
    EXPECT_TRUE(feedInChunks(decoder, known.substr(0, known.size() / 2), 1000));
    fs::remove(output);
    fs::create_symlink(outside, output);
    ASSERT_TRUE(decoder.restart());
    EXPECT_TRUE(feedInChunks(decoder, known, 1000));
    EXPECT_TRUE(decoder.finish());

    EXPECT_TRUE(readFile(outside) == "the player's own file") << "written through the link";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(output)));
    EXPECT_TRUE(readFile(output) == plain);
}

TEST(LzmaStreamDecoderTest, OutputThatCannotBeMadeOrWritten) {
    TempDir dir;
    LzmaStreamDecoder missingFolder(dir.file("no-such-folder/out"));
    EXPECT_EQ(Status::OpenError, missingFolder.status());
    EXPECT_FALSE(missingFolder.feed("x", 1));
    EXPECT_FALSE(missingFolder.finish());

    if (!File("/dev/full").exist()) GTEST_SKIP() << "no /dev/full";
    // Small output fails only when the file is closed; large output while feeding.
    const size_t sizes[] = {100, 1 << 20};
    for (size_t size : sizes) {
        const std::string bytes =
            testing_support::lzmaAlone(std::string(size, 'z'), LzmaForm::KnownSize);
        LzmaStreamDecoder decoder("/dev/full", 0);
        feedInChunks(decoder, bytes, 4096);
        EXPECT_FALSE(decoder.finish()) << size;
        EXPECT_EQ(Status::WriteError, decoder.status()) << size;
    }
}

}  // namespace
