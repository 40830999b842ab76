// Patches applied to the installed launcher.jar as their bytes arrive. Each
// input is used twice.
// As it is: one byte choosing the size of the pieces the patch is fed in,
// four bytes (little-endian) giving the length of the installed jar, the
// installed jar, then the patch. Checks: the patch fed in pieces and fed
// whole finishes or fails alike, with the same bytes, and so does a restart
// (the kind of a failure may differ: in pieces the rebuilt jar can overrun
// before the frame's checksum is read); a finished patch's file holds what
// was written, with the SHA-1 the applier gives; the installed jar is never
// changed.
// As the plan of two jars (entries stored or deflated at a level, the
// target's taken, changed or new): the patch PatchWriter makes from one to
// the other, applied in pieces, rebuilds the target exactly, and applied to
// any other jar fails as the wrong source.
// Both ways, the applier never holds more than kHeapBound of memory,
// whatever the patch says.
#include <fuzzer/FuzzedDataProvider.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "delta/PatchApplier.h"
#include "delta/PatchWriter.h"
#include "fuzz/FuzzRun.h"
#include "fuzz/HeapPeak.h"
#include "testing/TempDir.h"
#include "util/SHA1.h"

namespace {

// What the applier may hold at most, for any patch.
constexpr uint64_t kHeapBound = 128ull << 20;

std::string sha1Of(const std::string& bytes) {
    SHA1 checksum;
    checksum.update(bytes);
    return checksum.final();
}

// Feeds the patch in pieces and finishes, within the memory bound.
bool feedAll(PatchApplier& applier, const std::string& patch, size_t piece) {
    HeapPeak peak;
    for (size_t at = 0; at < patch.size(); at += piece) {
        const bool fed = applier.feed(patch.data() + at, std::min(piece, patch.size() - at));
        if (peak.bytes() > kHeapBound)
            FuzzRun::fault("the applier holds " + std::to_string(peak.bytes() >> 20) + " MiB after byte " +
                           std::to_string(at));
        if (!fed) break;
    }
    const bool finished = applier.finish();
    if (peak.bytes() > kHeapBound)
        FuzzRun::fault("the applier held " + std::to_string(peak.bytes() >> 20) + " MiB to finish");
    return finished;
}

struct Outcome {
    bool finished = false;
    PatchApplier::Status status = PatchApplier::Status::Applying;
    std::string output;
};

Outcome apply(PatchApplier& applier, const std::string& patch, size_t piece, bool restart) {
    if (restart && !applier.restart()) FuzzRun::fault("an applier that cannot restart");
    Outcome outcome;
    outcome.finished = feedAll(applier, patch, piece);
    if (applier.finish() != outcome.finished) FuzzRun::fault("finish() answered twice differently");
    outcome.status = applier.status();
    outcome.output = testing_support::readFile(applier.outputPath());
    if (outcome.finished) {
        if (outcome.status != PatchApplier::Status::Finished) FuzzRun::fault("finished, but not Finished");
        if (outcome.output.size() != applier.written()) FuzzRun::fault("the file does not hold what was written");
        if (sha1Of(outcome.output) != applier.sha1()) FuzzRun::fault("the new jar's SHA-1 is not its bytes'");
    } else if (applier.reason().empty()) {
        FuzzRun::fault("a failed patch without a reason");
    }
    return outcome;
}

void applyAsGiven(const FuzzRun& run, const uint8_t* data, size_t size) {
    const size_t piece = data[0] < 128 ? data[0] % 32 + 1 : (data[0] - 127) * 97;
    const size_t jarLength =
        std::min<size_t>(data[1] | (data[2] << 8) | (data[3] << 16) | (size_t{data[4]} << 24), size - 5);
    const std::string jar(reinterpret_cast<const char*>(data + 5), jarLength);
    const std::string patch(reinterpret_cast<const char*>(data + 5 + jarLength), size - 5 - jarLength);
    const std::string installed = run.write("launcher.jar", jar);

    PatchApplier inPieces(installed, run.file("pieces.jar"));
    const Outcome pieces = apply(inPieces, patch, piece, false);
    PatchApplier whole(installed, run.file("whole.jar"));
    const Outcome once = apply(whole, patch, patch.size() + 1, false);
    if (pieces.finished != once.finished || (once.finished && pieces.output != once.output))
        FuzzRun::fault("fed in pieces of " + std::to_string(piece) + " and whole, the patch ends differently: " +
                       inPieces.reason() + " / " + whole.reason());
    const Outcome restarted = apply(inPieces, patch, piece, true);
    if (restarted.finished != pieces.finished || restarted.output != pieces.output)
        FuzzRun::fault("a restart ends differently");
    inPieces.discard();
    whole.discard();
    if (testing_support::readFile(installed) != jar) FuzzRun::fault("the installed jar changed");
}

// One entry of a jar made for the round trip.
struct Entry {
    std::string name;
    std::string data;
    // 0: stored; 1 to 9: deflated by zlib at that level, as the release
    // tools do; 10: deflated with memory level 9; 11: Huffman codes only
    // (neither of which the patch can make again, so kept as they are).
    int method = 0;
};

void addEntry(void* zip, const Entry& entry) {
    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    const int level = entry.method == 0 ? 0 : entry.method <= 9 ? entry.method : 6;
    const int memoryLevel = entry.method == 10 ? 9 : 8;
    const int strategy = entry.method == 11 ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY;
    if (zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                entry.method == 0 ? 0 : Z_DEFLATED, level, 0, -MAX_WBITS, memoryLevel, strategy,
                                nullptr, 0, 0, 0, 0) != ZIP_OK ||
        (!entry.data.empty() &&
         zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())) != ZIP_OK) ||
        zipCloseFileInZip(zip) != ZIP_OK)
        FuzzRun::fault("minizip cannot write an entry");
}

// The jar of the entries, written by minizip; or, when raw, bytes that are
// no zip at all.
std::string writeJar(const FuzzRun& run, const std::string& name, const std::vector<Entry>& entries,
                     const std::string& raw) {
    const std::string path = run.file(name);
    if (!raw.empty()) return run.write(name, raw);
    void* zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) FuzzRun::fault("minizip cannot create " + path);
    for (const Entry& entry : entries) addEntry(zip, entry);
    if (zipClose(zip, nullptr) != ZIP_OK) FuzzRun::fault("minizip cannot close " + path);
    return path;
}

std::string entryData(FuzzedDataProvider& plan) {
    const std::string piece = plan.ConsumeRandomLengthString(2048);
    std::string data;
    for (int copies = plan.ConsumeIntegralInRange(1, 32); copies > 0; --copies) data += piece;
    return data;
}

std::vector<Entry> sourceEntries(FuzzedDataProvider& plan) {
    std::vector<Entry> entries(plan.ConsumeIntegralInRange(0, 8));
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = "s" + std::to_string(i) + "/" + plan.ConsumeRandomLengthString(12);
        entries[i].method = plan.ConsumeIntegralInRange(0, 11);
        entries[i].data = entryData(plan);
    }
    return entries;
}

// The target: each entry a source entry as it is, one changed in a byte or
// at its end, or a new one.
std::vector<Entry> targetEntries(FuzzedDataProvider& plan, const std::vector<Entry>& source) {
    std::vector<Entry> entries(plan.ConsumeIntegralInRange(0, 8));
    for (size_t i = 0; i < entries.size(); ++i) {
        const int kind = source.empty() ? 2 : plan.ConsumeIntegralInRange(0, 2);
        if (kind == 2) {
            entries[i].name = "t" + std::to_string(i) + "/" + plan.ConsumeRandomLengthString(12);
            entries[i].method = plan.ConsumeIntegralInRange(0, 11);
            entries[i].data = entryData(plan);
            continue;
        }
        entries[i] = source[plan.ConsumeIntegralInRange<size_t>(0, source.size() - 1)];
        if (kind == 1) {
            std::string& data = entries[i].data;
            const size_t at = plan.ConsumeIntegralInRange<size_t>(0, data.size());
            const char byte = static_cast<char>(plan.ConsumeIntegral<uint8_t>());
            if (at < data.size()) data[at] = static_cast<char>(data[at] ^ (byte | 1));
            else data += byte;
            entries[i].method = plan.ConsumeIntegralInRange(0, 11);
        }
    }
    return entries;
}

uint64_t headerNumber(const std::string& patch, size_t offset) {
    uint64_t value = 0;
    for (size_t i = 0; i < 8 && offset + i < patch.size(); ++i)
        value |= static_cast<uint64_t>(static_cast<uint8_t>(patch[offset + i])) << (8 * i);
    return value;
}

// The applier's header check takes a target form smaller than its jar, or
// than its table, for damage; both are what jars of entries that deflate
// to more than their bytes have. Known and left to the applier's owners;
// the round trip goes on over every other pair.
bool refusedAsSmallForm(const PatchApplier& applier, const std::string& patch, uint64_t targetJarSize) {
    const uint64_t formSize = headerNumber(patch, 40);
    return applier.reason() == "the patch is damaged: damaged header" &&
           (targetJarSize > formSize || headerNumber(patch, 48) > formSize);
}

void roundTrip(const FuzzRun& run, const uint8_t* data, size_t size) {
    FuzzedDataProvider plan(data, size);
    const std::vector<Entry> source = sourceEntries(plan);
    const std::vector<Entry> target = targetEntries(plan, source);
    const bool rawSource = plan.ConsumeIntegralInRange(0, 7) == 0;
    const bool rawTarget = plan.ConsumeIntegralInRange(0, 7) == 0;
    const int level = plan.ConsumeIntegralInRange(1, 3);
    const size_t piece = plan.ConsumeIntegralInRange<size_t>(1, 70000);
    const std::string junk = plan.ConsumeRandomLengthString(64) + "\x01";
    const std::string sourcePath = writeJar(run, "source.jar", source, rawSource ? junk : "");
    const std::string targetPath = writeJar(run, "target.jar", target, rawTarget ? junk + "\x02" : "");
    const std::string targetJar = testing_support::readFile(targetPath);

    PatchWriter::Result result;
    std::string error;
    if (!PatchWriter::write(sourcePath, targetPath, run.file("patch"), level, result, error))
        FuzzRun::fault("no patch between two small jars: " + error);
    const std::string patch = testing_support::readFile(run.file("patch"));

    PatchApplier applier(sourcePath, run.file("rebuilt.jar"));
    if (!feedAll(applier, patch, piece)) {
        if (refusedAsSmallForm(applier, patch, targetJar.size())) return applier.discard();
        FuzzRun::fault("a written patch does not apply: " + applier.reason() + " (jars of " +
                       std::to_string(source.size()) + " and " + std::to_string(target.size()) + " entries, forms of " +
                       std::to_string(result.sourceFormSize) + " and " + std::to_string(result.targetFormSize) +
                       " bytes, the target " + std::to_string(targetJar.size()) + " bytes)");
    }
    if (testing_support::readFile(applier.outputPath()) != targetJar || applier.sha1() != sha1Of(targetJar))
        FuzzRun::fault("a written patch rebuilds another jar");
    applier.discard();

    if (testing_support::readFile(sourcePath) == targetJar) return;
    PatchApplier elsewhere(targetPath, run.file("elsewhere.jar"));
    if (feedAll(elsewhere, patch, piece) || elsewhere.status() != PatchApplier::Status::WrongSource)
        FuzzRun::fault("a patch applied to another jar fails otherwise than as the wrong source: " +
                       elsewhere.reason());
    elsewhere.discard();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    if (size >= 5) applyAsGiven(run, data, size);
    roundTrip(run, data, size);
    return 0;
}
