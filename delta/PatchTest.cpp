/*
 * Builds pairs of jars, writes a patch between them and checks that PatchApplier either rebuilds
 * the new jar byte for byte or refuses with the expected status. Fixture does the first half: its
 * make() turns two lists of files into jars and runs PatchWriter over them, which leaves the patch
 * on disk. The tests read that patch into a string, damage copies of it where they need to, and
 * push them through an applier with applyInPieces(), looking at status() and reason() afterwards.
 * One further test calls JarForm directly, to pin down which entries a form inflates. Jars come
 * partly from shell commands, so python3 has to be on the path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delta/FilePatchFormat.h"
#include "delta/JarForm.h"
#include "delta/PatchApplier.h"
#include "delta/PatchFormat.h"
#include "delta/PatchWriter.h"
#include "host/FaultInjection.h"
#include "testing/ArchiveBuilders.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDir.h"
#include "util/SHA256.h"

using namespace testing_support;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Class-like files of a release: compressible, each a little different.
Files release(size_t count, unsigned seed) {
    Files files;
    // Sizes cycle through seven steps, from 3000 bytes at i = 0 to 7200 at i = 6, then back to
    // 3000 at i = 7. The seed moves with i, so files of equal size are still generated from
    // different seeds.
    for (size_t i = 0; i < count; ++i)
        files.emplace_back("net/orvanta/C" + std::to_string(i) + ".class",
                           compressibleBytes(3000 + 700 * (i % 7), seed + static_cast<unsigned>(i)));
    return files;
}

// How a test jar is made: by a real tool.
enum class Maker { PythonZipfile, PythonToPipe, ZipTool, Minizip, HuffmanOnly };

// Python's zipfile with zlib set to Huffman coding only: a deflater setting
// that raw deflate at no level reproduces.
bool zipHuffmanOnly(const std::string& folder, const std::string& archive, const std::vector<std::string>& members) {
    // Replaces zipfile's internal compressor factory, since its public interface offers a level
    // but no strategy. The -15 asks for raw deflate without a zlib header, which is what a zip
    // entry holds.
    static const char kScript[] =
        "import sys, zipfile, zlib\n"
        "zipfile._get_compressor = lambda *a, **k: zlib.compressobj(6, zlib.DEFLATED, -15, 8, zlib.Z_HUFFMAN_ONLY)\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for name in sys.argv[2:]: z.write(name)\n";
    // The cd makes the member names relative to the folder, so they are stored as given. The
    // archive path is resolved after the cd too, so it has to be absolute. With python3 -c,
    // sys.argv[1] is the first argument after the script.
    std::string command = "cd " + shellQuote(folder) + " && python3 -c " + shellQuote(kScript) + " " + shellQuote(archive);
    for (const std::string& member : members) command += " " + shellQuote(member);
    return runCommand(command) == 0;
}

// Writes the files to a folder beside the jar and also keeps them as entries in memory: the tools
// read the folder, while the Minizip case passes the entries to writeZip. The order of the list is
// the order in which members are handed over, which the reordered case relies on.
bool makeJar(const TempDir& dir, const std::string& jar, const Files& files, Maker maker) {
    const std::string folder = dir.file(jar + ".files");
    std::vector<std::string> members;
    std::vector<ZipEntry> entries;
    // The folder is emptied first, so that making a jar of the same name again starts without
    // files from the earlier round.
    runCommand("rm -rf " + shellQuote(folder) + " && mkdir -p " + shellQuote(folder + "/net/orvanta"));
    for (const auto& [name, data] : files) {
        if (!writeFile(folder + "/" + name, data)) return false;
        members.push_back(name);
        entries.push_back({name, data});
    }
    switch (maker) {
    case Maker::PythonZipfile:
        return zipWithPython(folder, dir.file(jar), members, PythonZipForm{});
    case Maker::PythonToPipe: {
        PythonZipForm form;
        form.toPipe = true;
        return zipWithPython(folder, dir.file(jar), members, form);
    }
    case Maker::ZipTool:
        return zipWithTool(folder, dir.file(jar), members);
    case Maker::Minizip:
        return writeZip(dir.file(jar), entries);
    case Maker::HuffmanOnly:
        return zipHuffmanOnly(folder, dir.file(jar), members);
    }
    return false;
}

// Feeds the file in pieces of the given size; the applier's finish().
bool applyInPieces(PatchApplier& applier, const std::string& patch, size_t piece) {
    // The last piece is cut to what is left. A piece of 0 would loop for ever, and an empty patch
    // goes straight to finish(). When feed() refuses, finish() is not called, and the applier
    // keeps the status of that refusal for the caller to read.
    for (size_t at = 0; at < patch.size(); at += piece) {
        if (!applier.feed(patch.data() + at, std::min(piece, patch.size() - at))) return false;
    }
    return applier.finish();
}

struct Fixture {
    // Declared first because the paths below are initialised from it; it is also destroyed last.
    TempDir dir;
    std::string oldJar = dir.file("old.jar");
    std::string newJar = dir.file("new.jar");
    std::string patchPath = dir.file("patch.ovdelta");
    std::string outJar = dir.file("out.jar");
    PatchWriter::Result result;

    // Both jars come from the same maker, so they differ only by their files. The steps stop at
    // the first failure, and the writer's error text is dropped: callers see only false.
    bool make(const Files& oldFiles, const Files& newFiles, Maker maker,
              uint8_t method = PatchHeader::kMethodZstdJarForm) {
        std::string error;
        return makeJar(dir, "old.jar", oldFiles, maker) && makeJar(dir, "new.jar", newFiles, maker) &&
               PatchWriter::write(oldJar, newJar, patchPath, 3, method, result, error);
    }
};

}  // namespace

// Each kind of change, in jars made by each tool: the patch rebuilds the new
// jar byte for byte, whether its bytes arrive whole or one at a time.
TEST(PatchTest, RebuildsTheNewJarExactly) {
    const Files base = release(40, 1);
    Files edited = base;
    // Five bytes replaced by five keep this entry's length, while the entry at 30 grows by eight,
    // so both an edit in place and a shift of what follows are covered.
    edited[7].second.replace(100, 5, "EDIT!");
    edited[30].second += "appended";
    Files grown = base;
    grown.emplace_back("net/orvanta/New.class", compressibleBytes(5000, 99));
    // One file added and one removed leave 40 entries, but from index 3 on each sits one place
    // earlier than in the old jar.
    grown.erase(grown.begin() + 3);
    Files reordered(base.rbegin(), base.rend());
    // Index 0 is now the last file of the base, C39; the byte put in front shifts its whole
    // content by one.
    reordered[0].second.insert(0, "x");
    Files emptied = base;
    emptied[2].second.clear();

    struct Case {
        const char* what;
        Files newFiles;
        Maker maker;
        bool inflated;  // whether the jar's entries are reproduced by zlib, so its form inflates them
    };
    const Case cases[] = {
        {"edited, zipfile", edited, Maker::PythonZipfile, true},
        {"edited, data descriptors", edited, Maker::PythonToPipe, true},
        {"edited, minizip", edited, Maker::Minizip, true},
        {"edited, zip tool", edited, Maker::ZipTool, true},
        {"edited, Huffman coding only", edited, Maker::HuffmanOnly, false},
        {"added and removed", grown, Maker::PythonZipfile, true},
        {"reordered", reordered, Maker::PythonZipfile, true},
        {"an empty entry", emptied, Maker::PythonZipfile, true},
        {"unchanged", base, Maker::PythonZipfile, true},
    };
    const uint8_t methods[] = {PatchHeader::kMethodZstdJarForm, PatchHeader::kMethodOvDiffJarForm};
    for (const Case& c : cases) {
        for (uint8_t method : methods) {
            Fixture f;
            ASSERT_TRUE(f.make(base, c.newFiles, c.maker, method)) << c.what;
            // Every entry of an inflated case counts as a region, the empty one included. With
            // Huffman coding only, no entry does.
            EXPECT_EQ(c.inflated ? c.newFiles.size() : 0, f.result.targetRegions) << c.what;
            if (c.inflated) {
                // Checked only for inflated cases. In the Huffman case the source form is inflated
                // while the target form stays deflated, so the two have little in common to save
                // on.
                EXPECT_LT(f.result.patchSize, readFile(f.newJar).size() / 10) << c.what;
            }
            const std::string patch = readFile(f.patchPath);
            // The whole patch, single bytes, and 4093, a prime just under 4096, so that cuts fall
            // at ever new places relative to power-of-two buffers. Single bytes also split the
            // header and each field in it.
            for (size_t piece : {patch.size(), size_t{1}, size_t{4093}}) {
                PatchApplier applier(f.oldJar, f.outJar);
                ASSERT_TRUE(applyInPieces(applier, patch, piece))
                    << c.what << ", " << PatchHeader::nameOf(method) << ", " << applier.reason();
                EXPECT_EQ(readFile(f.newJar), readFile(f.outJar)) << c.what << ", pieces of " << piece;
                EXPECT_EQ(SHA256::fromFile(f.newJar), applier.sha256()) << c.what;
            }
        }
    }
}

// A target form inflates only what zlib deflates again byte for byte.
TEST(PatchTest, TargetFormKeepsWhatZlibDoesNotReproduce) {
    TempDir dir;
    const Files files = release(20, 5);
    ASSERT_TRUE(makeJar(dir, "python.jar", files, Maker::PythonZipfile));
    ASSERT_TRUE(makeJar(dir, "zip.jar", files, Maker::HuffmanOnly));
    JarForm python;
    JarForm zip;
    JarForm zipSource;
    std::string error;
    ASSERT_TRUE(python.build(dir.file("python.jar"), JarForm::Purpose::Target, error));
    ASSERT_TRUE(zip.build(dir.file("zip.jar"), JarForm::Purpose::Target, error));
    ASSERT_TRUE(zipSource.build(dir.file("zip.jar"), JarForm::Purpose::Source, error));
    EXPECT_EQ(files.size(), python.regions().size());
    // The level is what the client deflates with again, so the form has to find the one that gives
    // back the same bytes; zlib's default is 6.
    for (const JarForm::Region& region : python.regions()) EXPECT_EQ(6, region.level);
    // Another deflater setting: a source form inflates its entries all the
    // same, a target form keeps them as they are.
    EXPECT_EQ(files.size(), zipSource.regions().size());
    EXPECT_TRUE(zip.regions().empty());
    // With no region inflated, the target form is the jar itself, unchanged.
    EXPECT_EQ(readFile(dir.file("zip.jar")), zip.bytes());
    // A file that is no zip is its own form.
    ASSERT_TRUE(writeFile(dir.file("plain.jar"), "not a zip"));
    JarForm plain;
    ASSERT_TRUE(plain.build(dir.file("plain.jar"), JarForm::Purpose::Target, error));
    EXPECT_EQ("not a zip", plain.bytes());
    EXPECT_TRUE(plain.regions().empty());
}

// Every way a patch can fail is told apart, and the output goes with discard().
TEST(PatchTest, RefusesWhatDoesNotFit) {
    Fixture f;
    Files edited = release(30, 1);
    edited[4].second.replace(10, 4, "EDIT");
    ASSERT_TRUE(f.make(release(30, 1), edited, Maker::PythonZipfile));
    ASSERT_TRUE(makeJar(f.dir, "other.jar", release(30, 2), Maker::PythonZipfile));
    const std::string patch = readFile(f.patchPath);
    std::string flippedFrame = patch;
    // Ten bytes before the end is inside the zstd frame but ahead of its checksum, which takes the
    // last four bytes, so compressed data is hit and not the checksum.
    flippedFrame[patch.size() - 10] = static_cast<char>(flippedFrame[patch.size() - 10] ^ 0x40);
    std::string otherVersion = patch;
    // Byte 8 of the header holds the version, byte 9 the method and byte 10 the window log. An
    // unknown version is reported as Unsupported, apart from Damaged, since the patch may be
    // whole.
    otherVersion[8] = 2;
    std::string bigWindow = patch;
    bigWindow[10] = 31;

    using Status = PatchApplier::Status;
    struct Case {
        const char* what;
        std::string source;
        std::string bytes;
        Status status;
    };
    const Case cases[] = {
        {"wrong source", f.dir.file("other.jar"), patch, Status::WrongSource},
        {"missing source", f.dir.file("none.jar"), patch, Status::SourceUnreadable},
        {"a folder as source", f.dir.path(), patch, Status::SourceUnreadable},
        {"cut short", f.oldJar, patch.substr(0, patch.size() - 1), Status::Damaged},
        {"header only", f.oldJar, patch.substr(0, PatchHeader::kSize), Status::Damaged},
        {"a flipped bit in the frame", f.oldJar, flippedFrame, Status::Damaged},
        {"bytes after the end", f.oldJar, patch + "x", Status::Damaged},
        {"not a patch", f.oldJar, "PK" + patch.substr(2), Status::Damaged},
        {"another version", f.oldJar, otherVersion, Status::Unsupported},
        {"a window larger than the forms", f.oldJar, bigWindow, Status::Damaged},
    };
    // Each case gets a fresh applier on the same output path, so no status carries over. The
    // source is either the right jar with altered bytes or a wrong source with the intact patch,
    // so that one thing is wrong at a time.
    for (const Case& c : cases) {
        PatchApplier applier(c.source, f.outJar);
        EXPECT_FALSE(applyInPieces(applier, c.bytes, 1000)) << c.what;
        EXPECT_EQ(c.status, applier.status()) << c.what << ": " << applier.reason();
        EXPECT_FALSE(applier.reason().empty()) << c.what;
        applier.discard();
        // An empty read stands for a file that is gone, so this checks that nothing of a partial
        // output is left to be taken for a jar.
        EXPECT_TRUE(readFile(f.outJar).empty()) << c.what;
    }

    // No room for the new jar: refused before a byte is written.
    PatchApplier full(f.oldJar, f.outJar, 1ull << 60);
    // The 2^60 given to the constructor is more room than a disk offers, so a patch that is
    // otherwise fine must fail on space.
    EXPECT_FALSE(applyInPieces(full, patch, 1000));
    EXPECT_EQ(Status::NoSpace, full.status());

    if (host::faultInjectionBuilt()) {
        // Set before the applier is made and unset at the end of the block, so the fault reaches
        // this applier alone. Patch and source are both good here, which leaves the forced
        // mismatch as the only cause of failure.
        ScopedEnvironment mismatch("ORVANTA_FAULT_REBUILD_MISMATCH", "1");
        PatchApplier forced(f.oldJar, f.outJar);
        EXPECT_FALSE(applyInPieces(forced, patch, 1000));
        EXPECT_EQ(Status::RebuildMismatch, forced.status()) << forced.reason();
    }
}

// A patch fed again from its first byte after a failure or a cut.
TEST(PatchTest, RestartsFromTheFirstByte) {
    Fixture f;
    Files edited = release(30, 1);
    edited[9].second.replace(10, 4, "EDIT");
    ASSERT_TRUE(f.make(release(30, 1), edited, Maker::PythonZipfile));
    const std::string patch = readFile(f.patchPath);
    PatchApplier applier(f.oldJar, f.outJar);
    ASSERT_TRUE(applier.feed(patch.data(), patch.size() / 2));
    // The garbage may be refused by feed() at once or, if feed() takes it, by finish(); either
    // will do. In both cases the applier is left in a failed state with half a patch behind it.
    ASSERT_FALSE(applier.feed("garbage", 7) && applier.finish());
    ASSERT_TRUE(applier.restart());
    // The same applier is used again, so restart() has to clear the parsing state, the failure and
    // the output written so far.
    EXPECT_TRUE(applyInPieces(applier, patch, 777)) << applier.reason();
    EXPECT_EQ(readFile(f.newJar), readFile(f.outJar));
}

// A difference patch holds to its own bounds: a window over the one its
// method allows, and a difference stream that is damaged, are refused.
TEST(PatchTest, ADifferencePatchOutsideItsBoundsIsDamaged) {
    Fixture f;
    Files edited = release(30, 3);
    edited[4].second.replace(10, 4, "EDIT");
    ASSERT_TRUE(f.make(release(30, 3), edited, Maker::PythonZipfile, PatchHeader::kMethodOvDiffJarForm));
    const std::string patch = readFile(f.patchPath);
    // Makes sure that the patch really is of the difference method before its bytes are changed.
    // The cast is needed because char may be signed.
    ASSERT_EQ(PatchHeader::kMethodOvDiffJarForm, static_cast<uint8_t>(patch[9]));
    std::string wide = patch;
    // One above the fixed window log that the writer records for this method, so the smallest
    // excess is already refused.
    wide[10] = static_cast<char>(FilePatchFormat::kOvDiffWindowLog + 1);
    std::string flipped = patch;
    flipped[patch.size() - 20] = static_cast<char>(flipped[patch.size() - 20] ^ 0x08);
    // The cut takes five bytes, one more than the frame's four-byte checksum, so compressed data
    // is missing as well.
    for (const std::string& damaged : {wide, flipped, patch.substr(0, patch.size() - 5)}) {
        PatchApplier applier(f.oldJar, f.outJar);
        EXPECT_FALSE(applyInPieces(applier, damaged, 4096));
        EXPECT_EQ(PatchApplier::Status::Damaged, applier.status()) << applier.reason();
    }
}
