// Patches made by hand for an installed jar whose SHA-1 and sizes anyone
// can know: the applier judges them by what it would hold, never by what
// they declare, and tells each kind of failure apart.
#include <gtest/gtest.h>

#include <zstd.h>

#include <string>
#include <vector>

#include "delta/JarForm.h"
#include "delta/PatchApplier.h"
#include "delta/PatchFormat.h"
#include "testing/ArchiveBuilders.h"
#include "testing/TempDir.h"
#include "util/Base64.h"
#include "util/SHA1.h"

using namespace testing_support;

namespace {

std::string sha1Of(const std::string& bytes) {
    SHA1 hash;
    hash.update(bytes);
    return hash.final();
}

// One zstd frame of the bytes, without the prefix.
std::string frameOf(const std::string& decoded) {
    std::string frame(ZSTD_compressBound(decoded.size()), '\0');
    const size_t size = ZSTD_compress(&frame[0], frame.size(), decoded.data(), decoded.size(), 3);
    frame.resize(ZSTD_isError(size) ? 0 : size);
    return frame;
}

struct Installed {
    TempDir dir;
    std::string jar = dir.file("launcher.jar");
    std::string out = dir.file("launchertmp.jar");
    std::string bytes;
    JarForm form;

    Installed() {
        std::vector<ZipEntry> entries;
        for (int i = 0; i < 5; ++i)
            entries.push_back({"net/orvanta/C" + std::to_string(i) + ".class", compressibleBytes(4000, i + 1)});
        writeZip(jar, entries);
        bytes = readFile(jar);
        std::string error;
        form.build(jar, JarForm::Purpose::Source, error);
    }

    // A header that names the installed jar truly; the target's sizes as
    // given.
    PatchHeader header(uint64_t tableSize, uint64_t formSize) const {
        PatchHeader header;
        header.sourceJarSize = bytes.size();
        header.sourceFormSize = form.bytes().size();
        header.targetTableSize = tableSize;
        header.targetFormSize = formSize;
        header.targetJarSize = formSize;
        header.sourceSha1 = sha1Of(bytes);
        header.targetSha1 = std::string(40, '0');
        header.windowLog = static_cast<uint8_t>(PatchHeader::windowLogFor(
            form.bytes().size() + PatchTable::encodeSource(form.regions()).size() + tableSize + formSize));
        return header;
    }

    PatchApplier::Status apply(const std::string& patch, std::string& reason) const {
        PatchApplier applier(jar, out);
        for (size_t at = 0; at < patch.size(); at += 1000)
            if (!applier.feed(patch.data() + at, std::min<size_t>(1000, patch.size() - at))) break;
        applier.finish();
        reason = applier.reason();
        return applier.status();
    }
};

}  // namespace

// A table of no bytes is whole at once: the bytes after it are the form's,
// for a rebuilder that exists (found by the patch_applier fuzz target).
TEST(PatchApplierTest, AnEmptyTableEndsTheTableAtOnce) {
    std::string input;
    ASSERT_TRUE(Base64::decode("yAAAAABPVkRFTFRBCgEBCgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAQAAAAAAAAAAAAAAAAAAANo5o+5e"
                               "a0sNMlW/75VgGJCv2AcJAAAAAAAAAAAAAAAAAAAAAAAAAAAotS/9IAEJAABB",
                               input));
    ASSERT_EQ(111u, input.size());
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("launcher.jar"), ""));
    PatchApplier applier(dir.file("launcher.jar"), dir.file("out.jar"));
    applier.feed(input.data() + 5, input.size() - 5);
    EXPECT_FALSE(applier.finish());
    EXPECT_EQ(PatchApplier::Status::Damaged, applier.status()) << applier.reason();
}

// The installed jar is compared with the patch's source by size, then by
// SHA-1, before anything of its form is built; each has its own words.
TEST(PatchApplierTest, TheSourceIsComparedFirst) {
    Installed installed;
    const PatchHeader header = installed.header(0, 0);
    const std::string patch = header.encode() + frameOf("");
    std::string changed = installed.bytes;
    changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 1);

    struct Case {
        const char* what;
        std::string jar;  // "": none
        PatchApplier::Status status;
        const char* reason;
    };
    const Case cases[] = {
        {"one byte changed, the same size", changed, PatchApplier::Status::WrongSource, "(SHA-1 "},
        {"one byte more", installed.bytes + "x", PatchApplier::Status::WrongSource, " bytes) is not the patch's source"},
        {"none", "", PatchApplier::Status::SourceUnreadable, "cannot be read"},
    };
    for (const Case& c : cases) {
        Installed other;
        if (c.jar.empty())
            std::remove(other.jar.c_str());
        else
            ASSERT_TRUE(writeFile(other.jar, c.jar));
        std::string reason;
        EXPECT_EQ(c.status, other.apply(patch, reason)) << c.what << ": " << reason;
        EXPECT_NE(std::string::npos, reason.find(c.reason)) << c.what << ": " << reason;
    }
}

// Sizes that would make the applier hold more than a real jar's patch are
// refused from the header, before a byte is decoded or written.
TEST(PatchApplierTest, DeclaredSizesAreRefusedBeyondTheBound) {
    Installed installed;
    // One region of 511 MiB to deflate, in a table of a few bytes.
    std::vector<PatchRegion> one(1);
    one[0] = {0, 511ull << 20, 6, -1};
    const std::string oneTable = PatchTable::encodeTarget(one);

    struct Case {
        const char* what;
        uint64_t tableSize;
        uint64_t formSize;
        std::string decoded;
        PatchApplier::Status status;
        const char* reason;
    };
    const Case cases[] = {
        {"a table of 512 MiB", 512ull << 20, 512ull << 20, std::string(4096, '\0'), PatchApplier::Status::Damaged,
         "damaged header"},
        {"a table just over its cap", PatchHeader::kMaxTableBytes + 1, 64ull << 20, "", PatchApplier::Status::Damaged,
         "damaged header"},
        {"one region of 511 MiB", oneTable.size(), 511ull << 20, oneTable + std::string(4096, '\0'),
         PatchApplier::Status::TooLarge, "MiB of memory"},
        {"forms past the bound together", 1ull << 20, PatchApplier::kMaxHeldBytes, "", PatchApplier::Status::TooLarge,
         "MiB of memory"},
    };
    for (const Case& c : cases) {
        const std::string patch = installed.header(c.tableSize, c.formSize).encode() + frameOf(c.decoded);
        PatchApplier applier(installed.jar, installed.out);
        applier.feed(patch.data(), patch.size());
        EXPECT_FALSE(applier.finish()) << c.what;
        EXPECT_EQ(c.status, applier.status()) << c.what << ": " << applier.reason();
        EXPECT_NE(std::string::npos, applier.reason().find(c.reason)) << c.what << ": " << applier.reason();
        EXPECT_EQ(0u, applier.written()) << c.what;
    }
}
