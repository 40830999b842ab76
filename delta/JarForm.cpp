#include "delta/JarForm.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>

#include "host/SafeFile.h"
#include "util/ByteCoding.h"
#include "util/ZipDirectory.h"

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr uint16_t kDeflated = 8;

using ByteCoding::le16;
using ByteCoding::le32;

// Inflates raw deflate data into out; true only when the data is one
// complete deflate stream of exactly expected plain bytes.
bool inflateExactly(const char* data, uint64_t length, char* out, uint64_t expected) {
    z_stream stream{};
    // Negative window bits select raw deflate, as zip entries carry no zlib header or checksum.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&stream, inflateEnd);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    // The narrowing is sound for build's calls: both lengths are at most kMaxFormBytes, which fits
    // 32 bits.
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = reinterpret_cast<Bytef*>(out);
    stream.avail_out = static_cast<uInt>(expected);
    const int result = inflate(&stream, Z_FINISH);
    // Input left over or room left in the output means that the declared sizes do not match the
    // stream, and then the jar could not be made again from the plain bytes.
    return result == Z_STREAM_END && stream.avail_in == 0 && stream.avail_out == 0;
}

// The level of zlib's raw deflate that gives exactly these deflated bytes,
// trying the one that served last first; 0 when none does.
int reproducingLevel(const char* plain, size_t length, const char* deflated, uint64_t deflatedLength,
                     int& lastLevel, std::string& scratch) {
    // Ten places for nine levels: the last level used comes first and is skipped when its turn
    // comes again. With lastLevel 9 the order is 9, 6, 1, 2, 3, 4, 5, 7, 8. Level 0 is never
    // tried, which leaves 0 free to mean none.
    const int order[] = {lastLevel, 6, 9, 1, 2, 3, 4, 5, 7, 8};
    for (int i = 0; i < 10; ++i) {
        const int level = order[i];
        if (i > 0 && level == lastLevel) continue;
        if (!JarForm::deflate(plain, length, level, scratch)) return 0;
        if (scratch.size() == deflatedLength && std::memcmp(scratch.data(), deflated, deflatedLength) == 0) {
            lastLevel = level;
            return level;
        }
    }
    return 0;
}

}  // namespace

bool JarForm::deflate(const char* data, size_t length, int level, std::string& out) {
    z_stream stream{};
    // These settings decide the exact bytes. The search for a level and JarRebuilder both come
    // through here, so a change would make levels recorded in existing patches give other data.
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&stream, deflateEnd);
    // deflateBound is zlib's worst case for this length, so one call with Z_FINISH has room to end
    // the stream; the surplus is cut off afterwards.
    out.resize(deflateBound(&stream, static_cast<uLong>(length)));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    if (::deflate(&stream, Z_FINISH) != Z_STREAM_END) return false;
    out.resize(stream.total_out);
    return true;
}

bool JarForm::build(const std::string& path, Purpose purpose, std::string& error) {
    mForm.clear();
    mRegions.clear();
    mJar.clear();
    host::SafeFile file = host::SafeFile::open(path, host::SafeFile::Mode::Read);
    const host::SafeFile::Status status =
        file.isOpen() ? file.readAll(static_cast<size_t>(kMaxFormBytes), mJar) : file.status();
    if (status == host::SafeFile::Status::TooLarge) {
        error = path + " is too large for a patch";
        return false;
    }
    if (status != host::SafeFile::Status::Ok) {
        error = file.error().empty() ? "cannot read " + path : file.error();
        return false;
    }
    return buildFromBytes(std::move(mJar), purpose, error);
}

bool JarForm::buildFromBytes(std::string jar, Purpose purpose, std::string& error) {
    mForm.clear();
    mRegions.clear();
    mJar = std::move(jar);
    if (mJar.size() > kMaxFormBytes) {
        error = "the jar is too large for a patch";
        return false;
    }
    std::vector<ZipDirectory::Entry> entries;
    ZipDirectory directory;
    if (directory.readBytes(mJar)) entries = directory.entries();
    std::vector<const ZipDirectory::Entry*> deflated;
    for (const ZipDirectory::Entry& entry : entries)
        if (entry.method == kDeflated) deflated.push_back(&entry);
    std::sort(deflated.begin(), deflated.end(), [](const ZipDirectory::Entry* a, const ZipDirectory::Entry* b) {
        return a->localHeaderOffset < b->localHeaderOffset;
    });

    // The entries whose data lies whole in the jar, one after the other,
    // placed as if every one of them is inflated.
    std::vector<Candidate> candidates;
    uint64_t jarEnd = 0;   // where the last candidate's data ends in the jar
    uint64_t formEnd = 0;  // and in the form
    for (const ZipDirectory::Entry* entry : deflated) {
        const uint64_t header = entry->localHeaderOffset;
        if (header < jarEnd || header + kLocalHeaderSize > mJar.size() || le32(mJar, header) != kLocalHeaderSignature)
            continue;
        const uint64_t data = header + kLocalHeaderSize + le16(mJar, header + 26) + le16(mJar, header + 28);
        if (data > mJar.size() || entry->compressedSize > mJar.size() - data) continue;
        if (entry->uncompressedSize > kMaxFormBytes || formEnd + (data - jarEnd) + entry->uncompressedSize +
                                                               (mJar.size() - data) > kMaxFormBytes) {
            error = "the jar's entries inflate to more than " + std::to_string(kMaxFormBytes >> 20) + " MiB";
            return false;
        }
        Candidate candidate;
        candidate.jarOffset = data;
        candidate.deflatedLength = entry->compressedSize;
        candidate.length = entry->uncompressedSize;
        candidate.formOffset = formEnd + (data - jarEnd);
        candidates.push_back(candidate);
        jarEnd = data + entry->compressedSize;
        formEnd = candidate.formOffset + candidate.length;
    }
    // With room for a table of the regions after the form (a patch's
    // prefix is both), so that appending it copies nothing.
    mForm.reserve(formEnd + (mJar.size() - jarEnd) + 24 * candidates.size() + 16);
    mForm.resize(formEnd + (mJar.size() - jarEnd));

    inflateAll(candidates, purpose == Purpose::Target);

    // The bytes between the entries, as they are in the jar; where an entry
    // stays deflated, the form is made again without it.
    bool allInflated = true;
    for (const Candidate& candidate : candidates) allInflated = allInflated && candidate.level >= 0;
    std::string form;
    if (!allInflated) form.reserve(mForm.capacity());
    uint64_t copied = 0;
    for (const Candidate& candidate : candidates) {
        if (candidate.level < 0) continue;
        const uint64_t gap = candidate.jarOffset - copied;
        Region region;
        region.length = candidate.length;
        region.jarOffset = candidate.jarOffset;
        region.deflatedLength = candidate.deflatedLength;
        region.level = purpose == Purpose::Target ? candidate.level : 0;
        if (allInflated) {
            mForm.replace(candidate.formOffset - gap, gap, mJar, copied, gap);
            region.formOffset = candidate.formOffset;
        } else {
            form.append(mJar, copied, gap);
            region.formOffset = form.size();
            form.append(mForm, candidate.formOffset, candidate.length);
        }
        mRegions.push_back(region);
        copied = candidate.jarOffset + candidate.deflatedLength;
    }
    if (allInflated) {
        mForm.replace(mForm.size() - (mJar.size() - copied), mJar.size() - copied, mJar, copied, std::string::npos);
    } else {
        form.append(mJar, copied, std::string::npos);
        mForm = std::move(form);
    }
    return true;
}

void JarForm::inflateAll(std::vector<Candidate>& candidates, bool findLevels) {
    // Entries are independent: a few threads take them in turn.
    std::atomic<size_t> next{0};
    // next is the only thing the threads change in common. Each index goes to one thread, which
    // writes only that candidate and its own stretch of the form, so no lock is needed.
    auto work = [&]() {
        int lastLevel = 6;
        std::string scratch;
        for (size_t i; (i = next.fetch_add(1)) < candidates.size();) {
            Candidate& candidate = candidates[i];
            const char* deflated = mJar.data() + candidate.jarOffset;
            char* plain = &mForm[candidate.formOffset];
            candidate.level = -1;
            // The stretch may now hold partial output; level -1 makes build leave it out.
            if (!inflateExactly(deflated, candidate.deflatedLength, plain, candidate.length)) continue;
            candidate.level = findLevels ? reproducingLevel(plain, candidate.length, deflated,
                                                            candidate.deflatedLength, lastLevel, scratch)
                                         : 0;
            // reproducingLevel reports failure as 0, but for build 0 means inflated, so it becomes
            // -1 here.
            if (findLevels && candidate.level == 0) candidate.level = -1;
        }
    };
    // hardware_concurrency may return 0 when the number is unknown. The calling thread is one of
    // the workers, so up to three more are started, and none for 64 candidates or fewer.
    const unsigned threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads && candidates.size() > 64; ++i) workers.emplace_back(work);
    work();
    for (std::thread& worker : workers) worker.join();
}
