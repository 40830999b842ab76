/*
 * Checks the applier from both sides: patches made by FilePatchWriter must rebuild the target byte
 * for byte, and damaged, mismatched or hand-built ones must end in the expected status. edited()
 * derives a target, planFor() describes it, and applyInPieces() runs feed() and finish(), while
 * number() and record() spell ovdiff streams that zstdFrame() wraps. One test also runs the zstd
 * command line tool, which must be installed.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "delta/FilePatchApplier.h"
#include "delta/FilePatchFormat.h"
#include "delta/FilePatchWriter.h"
#include "testing/ArchiveBuilders.h"
#include "testing/TempDir.h"
#include "util/ByteCoding.h"
#include "util/SHA256.h"

using namespace testing_support;
using Method = FilePatchFormat::Method;
using Status = FilePatchApplier::Status;

namespace {

const Method kMethods[] = {Method::Zstd, Method::ZstdRef, Method::OvDiff};

// A program-like file edited as a new build edits one: bytes changed here
// and there, a block inserted, one removed, a stretch moved.
std::string edited(const std::string& old, unsigned seed) {
    std::string bytes = old;
    // With seed 1 the bytes at 101, 1099, 2097 and so on grow by 3; a file of 100 bytes or fewer
    // stays as it is.
    for (size_t at = 100 + seed; at < bytes.size(); at += 997 + seed) bytes[at] = static_cast<char>(bytes[at] + 3);
    // The length test keeps the moved block, 200 to 1099, inside the file. The edits add 1500,
    // drop 700 and move 900 bytes, so 300000 bytes become 300800.
    if (bytes.size() > 4000) {
        bytes.insert(bytes.size() / 3, compressibleBytes(1500, seed + 7));
        bytes.erase(bytes.size() / 2, 700);
        const std::string moved = bytes.substr(200, 900);
        bytes.erase(200, 900);
        bytes += moved;
    }
    return bytes;
}

// referenceSha256 stays empty, so the previous file is not hashed unless a test sets it. A reserve
// of 0 asks for no spare disk space beyond the file.
FilePatchApplier::Plan planFor(const TempDir& dir, Method method, const std::string& target) {
    FilePatchApplier::Plan plan;
    plan.method = method;
    plan.reference = dir.file("old");
    plan.output = dir.file("made");
    plan.targetSize = target.size();
    plan.targetSha256 = sha256(target);
    plan.reserve = 0;
    return plan;
}

// Applies the patch bytes fed in pieces of piece bytes.
bool applyInPieces(FilePatchApplier& applier, const std::string& patch, size_t piece) {
    // Stops at the first refused piece without calling finish(), so the status is the one feed()
    // left. An empty patch goes straight to finish(). piece must not be 0, or the loop would not
    // advance.
    for (size_t at = 0; at < patch.size(); at += piece)
        if (!applier.feed(patch.data() + at, std::min(piece, patch.size() - at))) return false;
    return applier.finish();
}

// A frame of zstd holding bytes as they are (for streams made by hand).
std::string zstdFrame(const std::string& bytes) {
    std::string frame(ZSTD_compressBound(bytes.size()), '\0');
    frame.resize(ZSTD_compress(&frame[0], frame.size(), bytes.data(), bytes.size(), 3));
    return frame;
}

std::string number(uint64_t value) {
    std::string out;
    ByteCoding::putNumber(out, value);
    return out;
}

// Holds only the three control numbers; the caller appends the bytes to add and to copy. record(2,
// 0, -3) gives 2, 0 and 5, since zigzag turns -3 into 5.
std::string record(uint64_t add, uint64_t copy, int64_t seek) {
    return number(add) + number(copy) + number(FilePatchFormat::zigzag(seek));
}

// Applies each patch at several piece sizes, since the result must not depend on where the stream
// is cut. The rows with empty files cover a reference and an output of no bytes.
TEST(FilePatchTest, EveryMethodRemakesEachFileInAnyPieces) {
    struct Case {
        const char* name;
        std::string old;
        std::string target;
    };
    const std::string program = compressibleBytes(300000, 5);
    const std::vector<Case> cases = {
        {"edited program", program, edited(program, 1)},
        {"same file", program, program},
        {"from an empty file", "", compressibleBytes(20000, 9)},
        {"to an empty file", program, ""},
        {"both empty", "", ""},
        {"unrelated bytes", compressibleBytes(50000, 11), compressibleBytes(60000, 12)},
        {"one byte", "a", "b"},
    };
    for (const Case& c : cases) {
        for (Method method : kMethods) {
            TempDir dir;
            ASSERT_TRUE(writeFile(dir.file("old"), c.old));
            ASSERT_TRUE(writeFile(dir.file("new"), c.target));
            FilePatchWriter::Result result;
            std::string error;
            ASSERT_TRUE(FilePatchWriter::write(method, dir.file("old"), dir.file("new"), dir.file("patch"), result, error))
                << c.name << " " << FilePatchFormat::nameOf(method) << ": " << error;
            const std::string patch = readFile(dir.file("patch"));
            EXPECT_EQ(patch.size(), result.patchSize) << c.name;
            EXPECT_EQ(sha256(patch), result.patchSha256) << c.name;
            // One byte at a time splits the frame header over several feed() calls, 13 is shorter
            // than the longest zstd header, and 65536 is what applyFile() reads at once. Patches
            // over 20000 bytes skip the one-byte run.
            for (size_t piece : {size_t{1}, size_t{13}, size_t{65536}}) {
                if (piece == 1 && patch.size() > 20000) continue;
                FilePatchApplier applier(planFor(dir, method, c.target));
                EXPECT_TRUE(applyInPieces(applier, patch, piece))
                    << c.name << " " << FilePatchFormat::nameOf(method) << " in pieces of " << piece << ": "
                    << applier.reason();
                EXPECT_EQ(sha256(c.target), applier.sha256()) << c.name;
                EXPECT_TRUE(readFile(dir.file("made")) == c.target) << c.name << " " << FilePatchFormat::nameOf(method);
            }
        }
    }
}

// A patch that ignored the previous file would still rebuild the target, so sizes are compared as
// well: both methods that use it must stay under a fifth of the plain one.
TEST(FilePatchTest, PatchesFromThePreviousFileAreSmallAndZstdDecodesThem) {
    TempDir dir;
    const std::string old = compressibleBytes(400000, 21);
    ASSERT_TRUE(writeFile(dir.file("old"), old));
    ASSERT_TRUE(writeFile(dir.file("new"), edited(old, 2)));
    uint64_t sizes[3] = {};
    for (Method method : kMethods) {
        FilePatchWriter::Result result;
        std::string error;
        ASSERT_TRUE(FilePatchWriter::write(method, dir.file("old"), dir.file("new"), dir.file("patch"), result, error))
            << error;
        sizes[static_cast<int>(method)] = result.patchSize;
        // An ovdiff frame decodes to a difference stream, not to the file.
        if (method == Method::OvDiff) continue;
        // The frames are plain zstd: the standard tool makes the file from them.
        const std::string reference = method == Method::ZstdRef ? " --patch-from=" + shellQuote(dir.file("old")) : "";
        // --patch-from gives the tool the same prefix the applier passes to refPrefix, and
        // --long=31 lifts its window limit to kMaxWindowLog.
        ASSERT_EQ(0, runCommand("zstd -q -d --long=31" + reference + " -o " + shellQuote(dir.file("by-zstd")) + " " +
                                shellQuote(dir.file("patch"))))
            << FilePatchFormat::nameOf(method);
        EXPECT_TRUE(readFile(dir.file("by-zstd")) == readFile(dir.file("new"))) << FilePatchFormat::nameOf(method);
        // In quiet mode the tool refuses to overwrite an existing file, so the next method needs
        // the name free.
        std::remove(dir.file("by-zstd").c_str());
    }
    EXPECT_LT(sizes[1] * 5, sizes[0]) << "zstd-ref against the file alone";
    EXPECT_LT(sizes[2] * 5, sizes[0]) << "ovdiff against the file alone";
}

// Each row alters the patch or its plan and names the status that must follow. The rows are shared
// by the methods, even where a different check catches the damage.
TEST(FilePatchTest, DamagedPatchesAndWrongSourcesFailWithAReason) {
    TempDir dir;
    const std::string old = compressibleBytes(200000, 31);
    const std::string target = edited(old, 3);
    ASSERT_TRUE(writeFile(dir.file("old"), old));
    ASSERT_TRUE(writeFile(dir.file("new"), target));
    ASSERT_TRUE(writeFile(dir.file("other"), compressibleBytes(200000, 32)));
    for (Method method : kMethods) {
        FilePatchWriter::Result result;
        std::string error;
        ASSERT_TRUE(FilePatchWriter::write(method, dir.file("old"), dir.file("new"), dir.file("patch"), result, error));
        const std::string patch = readFile(dir.file("patch"));
        std::string flipped = patch;
        flipped[patch.size() / 2] = static_cast<char>(flipped[patch.size() / 2] ^ 0x40);
        struct Case {
            const char* name;
            std::string patch;
            std::string reference;     // "" keeps "old"
            std::string referenceSha;  // the plan's, "" for none
            int64_t sizeChange;
            std::string targetSha;     // "" keeps the target's
            Status expected;
        };
        // Nine bytes reach past the frame's 4-byte checksum into the data before it, and 3 bytes
        // stop short of the 4-byte magic number. For zstd and zstd-ref, a size off by one already
        // fails at the frame header.
        const std::vector<Case> cases = {
            {"cut short", patch.substr(0, patch.size() - 9), "", "", 0, "", Status::Damaged},
            {"cut in its header", patch.substr(0, 3), "", "", 0, "", Status::Damaged},
            {"a byte changed", flipped, "", "", 0, "", Status::Damaged},
            {"bytes after its end", patch + "more", "", "", 0, "", Status::Damaged},
            {"a second frame", patch + patch, "", "", 0, "", Status::Damaged},
            {"not zstd", std::string(4000, 'x'), "", "", 0, "", Status::Damaged},
            {"empty", "", "", "", 0, "", Status::Damaged},
            {"a file one byte longer", patch, "", "", 1, "", Status::Damaged},
            {"a file one byte shorter", patch, "", "", -1, "", Status::Damaged},
            {"another hash", patch, "", "", 0, sha256("x"), Status::Damaged},
            {"the previous file missing", patch, dir.file("missing"), "", 0, "", Status::WrongSource},
            {"the previous file a folder", patch, dir.path(), "", 0, "", Status::WrongSource},
            {"the previous file not the one named", patch, dir.file("other"), sha256(old), 0, "", Status::WrongSource},
        };
        for (const Case& c : cases) {
            FilePatchApplier::Plan plan = planFor(dir, method, target);
            if (!c.reference.empty()) plan.reference = c.reference;
            plan.referenceSha256 = c.referenceSha;
            plan.targetSize = static_cast<uint64_t>(static_cast<int64_t>(plan.targetSize) + c.sizeChange);
            if (!c.targetSha.empty()) plan.targetSha256 = c.targetSha;
            const bool referenceRead = FilePatchFormat::needsReference(method);
            // The zstd method never opens the previous file, so a wrong one cannot make it fail.
            if (c.expected == Status::WrongSource && !referenceRead) continue;
            FilePatchApplier applier(plan);
            EXPECT_FALSE(applyInPieces(applier, c.patch, 4096)) << FilePatchFormat::nameOf(method) << ": " << c.name;
            EXPECT_EQ(c.expected, applier.status()) << FilePatchFormat::nameOf(method) << ": " << c.name;
            EXPECT_FALSE(applier.reason().empty()) << c.name;
            // Holds on failure as well, because write() refuses a chunk that would pass the size
            // before any of it goes out.
            EXPECT_LE(applier.written(), plan.targetSize) << c.name;
        }
        // A patch from another file makes another file, caught by its hash.
        if (method != Method::Zstd) {
            FilePatchApplier::Plan plan = planFor(dir, method, target);
            plan.reference = dir.file("other");
            FilePatchApplier applier(plan);
            EXPECT_FALSE(applyInPieces(applier, patch, 4096)) << FilePatchFormat::nameOf(method);
            // The plan carries no hash for the previous file, so start() accepts the wrong one.
            // Which later check stops the run may differ, so only success is ruled out.
            EXPECT_NE(Status::Finished, applier.status());
        }
        // Once failed, a restart applies the whole patch again.
        FilePatchApplier applier(planFor(dir, method, target));
        // Leaves a half-read frame and partial output behind, which restart() must clear along
        // with any failure.
        applier.feed(patch.data(), patch.size() / 2);
        applier.feed("garbage", 7);
        ASSERT_TRUE(applier.restart());
        EXPECT_TRUE(applyInPieces(applier, patch, 1000)) << applier.reason();
        applier.discard();
        EXPECT_NE(0, ::access(dir.file("made").c_str(), F_OK));
    }
}

TEST(FilePatchTest, DifferenceStreamsOutsideTheirBoundsAreDamage) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("old"), "0123456789"));
    // The array holds 9 characters with its closing null; taking 8 leaves that out. The 10 is the
    // length of the previous file above.
    const std::string head = std::string(FilePatchFormat::kOvDiffMagic, 8) + number(10);
    struct Case {
        const char* name;
        std::string stream;
        uint64_t targetSize;
        Status expected;
    };
    // LEB128 carries 7 bits a byte, so 64 bits need at most 10 bytes; here all 11 ask for another.
    const std::string overlong(11, '\xff');
    // The row that claims 11 bytes for a previous file of 10 is the one that blames the source.
    // Another asks to add 12 bytes where only 10 can be read.
    const std::vector<Case> cases = {
        {"another magic", "OVDIFF2\n" + number(10) + number(4) + record(4, 0, 0) + std::string(4, '\0'), 4,
         Status::Damaged},
        {"another previous size", std::string(FilePatchFormat::kOvDiffMagic, 8) + number(11) + number(4) +
                                      record(4, 0, 0) + std::string(4, '\0'), 4, Status::WrongSource},
        {"another new size", head + number(5) + record(4, 0, 0) + std::string(4, '\0'), 4, Status::Damaged},
        {"reads past the previous end", head + number(12) + record(12, 0, 0) + std::string(12, '\0'), 12,
         Status::Damaged},
        {"seeks before the start", head + number(4) + record(2, 0, -3) + "\0\0" + record(2, 0, 0) + "\0\0", 4,
         Status::Damaged},
        {"seeks past the end", head + number(4) + record(2, 0, 9) + "\0\0" + record(2, 0, 0) + "\0\0", 4,
         Status::Damaged},
        {"a record past the new end", head + number(4) + record(3, 2, 0) + "\0\0\0xy", 4, Status::Damaged},
        {"a record that makes nothing", head + number(4) + record(2, 0, 0) + "\0\0" + record(0, 0, 1) +
                                            record(2, 0, 0) + "\0\0", 4, Status::Damaged},
        {"a number over 64 bits", head + number(4) + overlong, 4, Status::Damaged},
        {"bytes after the end", head + number(2) + record(2, 0, 0) + "\0\0" + "z", 2, Status::Damaged},
        {"ends within a record", head + number(4) + record(4, 0, 0) + "\0\0", 4, Status::Damaged},
        // Sound streams, for contrast: a first bare seek, then copies and adds.
        {"a first bare seek", head + number(4) + record(0, 0, 6) + record(2, 2, 0) + std::string("\1\1", 2) + "xy",
         4, Status::Finished},
    };
    for (const Case& c : cases) {
        FilePatchApplier::Plan plan;
        plan.method = Method::OvDiff;
        plan.reference = dir.file("old");
        plan.output = dir.file("made");
        plan.targetSize = c.targetSize;
        // This is what the last row makes: the bare seek moves to 6, the add turns the digits 6
        // and 7 into 7 and 8, and x and y are copied as they are.
        plan.targetSha256 = sha256("78xy");
        plan.reserve = 0;
        FilePatchApplier applier(plan);
        // The frame declares the stream's length and not targetSize, which ovdiff allows. The
        // answer is dropped because status() tells more.
        applyInPieces(applier, zstdFrame(c.stream), 5);
        EXPECT_EQ(c.expected, applier.status()) << c.name << ": " << applier.reason();
        EXPECT_LE(applier.written(), c.targetSize) << c.name;
    }
}

TEST(FilePatchTest, FramesThatDoNotDeclareTheFilesSizeAreRefusedBeforeDecoding) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("old"), "reference"));
    const std::string bytes = compressibleBytes(5000, 41);
    // A streamed frame carries no content size; a frame may declare another.
    ZSTD_CCtx* context = ZSTD_createCCtx();
    std::string streamed(ZSTD_compressBound(bytes.size()) + 64, '\0');
    ZSTD_outBuffer output{&streamed[0], streamed.size(), 0};
    ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
    // With ZSTD_e_continue first, zstd writes the header before it knows the total, so no content
    // size goes in. Starting with ZSTD_e_end would let it record one.
    ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
    ZSTD_inBuffer none{nullptr, 0, 0};
    while (ZSTD_compressStream2(context, &output, &none, ZSTD_e_end) != 0) {
    }
    ZSTD_freeCCtx(context);
    streamed.resize(output.pos);
    // ovdiff is left out, as its frames need not declare the file's size.
    for (Method method : {Method::Zstd, Method::ZstdRef}) {
        for (const std::string& patch : {streamed, zstdFrame(bytes + "x")}) {
            FilePatchApplier applier(planFor(dir, method, bytes));
            EXPECT_FALSE(applyInPieces(applier, patch, 4096));
            EXPECT_EQ(Status::Damaged, applier.status()) << applier.reason();
            // Nothing was written, so the refusal came from the header and not from write().
            EXPECT_EQ(0u, applier.written());
        }
    }
}

}  // namespace
