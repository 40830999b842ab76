// A partial download and its record as an earlier run, a crash or a
// stranger may leave them, judged by the next download of the same file.
// Input: a flags byte (1: the bytes are decoded as LZMA as they arrive),
// two bytes (little-endian) giving the length of the record's text, the
// record's text, then the partial file's bytes.
// Checks: a record that reads writes back and reads again the same; the
// partial is continued exactly when its record names this URL and SHA-1
// and it holds bytes, and then from its end; otherwise it and its record
// are gone; the finished file is the kept bytes and the new ones, with
// their SHA-1, and nothing of the partial or its record is left.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "download/PartialFile.h"
#include "download/ResumeRecord.h"
#include "fuzz/FuzzRun.h"
#include "testing/TempDir.h"
#include "util/SHA1.h"

namespace {

const char kUrl[] = "https://downloads.orvanta.example/7/demo.jar.lzma";
const char kSha1[] = "b7bd59826ff4482d56fb572ddd238569f5707598";
const char kNewBytes[] = "the bytes of this attempt";

void checkRecordWritesBack(const std::string& path) {
    const std::optional<ResumeRecord> record = ResumeRecord::read(path);
    if (!record || !record->writable()) return;
    const std::string copy = path + ".copy";
    testing_support::writeFile(copy, record->text());
    const std::optional<ResumeRecord> again = ResumeRecord::read(copy);
    if (!again || again->url != record->url || again->sha1 != record->sha1 || again->validator != record->validator)
        FuzzRun::fault("a record does not read back as written");
    std::filesystem::remove(copy);
}

std::string sha1Of(const std::string& bytes) {
    SHA1 checksum;
    checksum.update(bytes);
    return checksum.final();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    FuzzRun run;
    const bool decode = (data[0] & 1) != 0;
    const size_t recordLength = std::min<size_t>(data[1] | (data[2] << 8), size - 3);
    const std::string recordText(reinterpret_cast<const char*>(data + 3), recordLength);
    const std::string kept(reinterpret_cast<const char*>(data + 3 + recordLength), size - 3 - recordLength);
    const std::string target = run.file("launchertmp.jar.lzma");
    const std::string recordPath = run.write("launchertmp.jar.lzma.partial.record", recordText);
    run.write("launchertmp.jar.lzma.partial", kept);
    checkRecordWritesBack(recordPath);
    const std::optional<ResumeRecord> record = ResumeRecord::read(recordPath);
    const bool continuable = record && record->url == kUrl && record->sha1 == kSha1 && !kept.empty();

    std::string sha1, sha256;
    {
        PartialFile partial(target, kUrl, kSha1, false, 4ull << 30, 32u << 20);
        if (decode) partial.decodeInto(run.file("launchertmp.jar"), 32u << 20, std::nullopt);
        if (!partial.open(true)) FuzzRun::fault("the partial cannot be opened: " + partial.reason());
        if (continuable != (partial.resumeFrom() > 0))
            FuzzRun::fault(continuable ? "a partial for this download was not continued"
                                       : "a partial was continued that is not for this download");
        if (continuable && (partial.resumeFrom() != kept.size() || partial.validator() != record->validator))
            FuzzRun::fault("a partial continued from another byte or validator");
        if (!continuable && std::filesystem::exists(recordPath)) FuzzRun::fault("a record left that was not used");
        if (!partial.write(kNewBytes, sizeof kNewBytes - 1) || !partial.complete(sha1, sha256))
            FuzzRun::fault("the download cannot be completed: " + partial.reason());
        if (decode && partial.decoded().whole) partial.discardDecoded();
        partial.discardDecoded();
    }
    const std::string whole = (continuable ? kept : "") + kNewBytes;
    if (testing_support::readFile(target) != whole) FuzzRun::fault("the finished file is not the kept and new bytes");
    if (sha1 != sha1Of(whole)) FuzzRun::fault("the finished file's SHA-1 is not its bytes'");
    std::error_code error;
    for (const std::string& name : {"launchertmp.jar.lzma.partial", "launchertmp.jar.lzma.partial.record", "launchertmp.jar"})
        if (std::filesystem::symlink_status(run.file(name), error).type() != std::filesystem::file_type::not_found)
            FuzzRun::fault(name + " is left after the download");
    return 0;
}
