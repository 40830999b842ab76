/*
 * Turns each job into candidates, one per usable method, makes and checks them on worker threads,
 * and chooses among them after the workers have joined. A worker takes an index from a shared
 * counter and writes only to the candidate at that index, so the vector needs no lock, but it must
 * not grow or be reordered while they run. A failure that ends the publish goes into one guarded
 * string, while a candidate that fails its check only leaves a note. Files that were not chosen
 * are deleted last, when the choice for every job is known.
 */
#include "release/BundlePatcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "delta/FilePatchApplier.h"
#include "delta/FilePatchWriter.h"
#include "release/FileDigest.h"

namespace {

namespace fs = std::filesystem;
using Method = FilePatchFormat::Method;

// Each job's three candidates make memory and time add up: a few threads.
constexpr unsigned kMaxThreads = 6;

// One method tried on one job. job is an index into jobs and targets, so the candidate still finds
// its file after the sort has moved it.
struct Candidate {
    size_t job = 0;
    Method method = Method::Zstd;
    uint64_t sizeHint = 0;
    bool made = false;
    std::string note;
    BundlePatcher::Download download;
};

std::string extensionOf(Method method) { return FilePatchFormat::nameOf(method); }

// Writes one candidate, applies it as the updater would, and names it by its
// content. False only for a failure that fails the publish.
bool makeCandidate(const BundlePatcher::Job& job, const FileDigest& target, const std::string& folder,
                   size_t index, Candidate& candidate, std::string& error) {
    // The index differs for each candidate, so threads never write to the same temporary file,
    // even when two jobs have the same name.
    const std::string temporary =
        (fs::path(folder) / (".candidate-" + std::to_string(index) + "." + extensionOf(candidate.method))).string();
    const auto start = std::chrono::steady_clock::now();
    FilePatchWriter::Result written;
    if (!FilePatchWriter::write(candidate.method, job.previous, job.file, temporary, written, error)) {
        error = job.file + " (" + FilePatchFormat::nameOf(candidate.method) + "): " + error;
        return false;
    }
    candidate.download.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    FilePatchApplier::Plan plan;
    plan.method = candidate.method;
    plan.reference = job.previous;
    plan.referenceSha256 = job.previousSha256;
    plan.output = temporary + ".made";
    plan.targetSize = target.size;
    plan.targetSha256 = target.sha256;
    plan.reserve = 0;
    FilePatchApplier applier(plan);
    const bool applied = applier.applyFile(temporary);
    applier.discard();
    // Not a failure here: made stays false and make() decides what that means. A missing patch is
    // simply not offered, but a missing whole download ends the publish.
    if (!applied) {
        candidate.note = std::string("no ") + FilePatchFormat::nameOf(candidate.method) + " for " + job.file +
                         ": it does not make the file: " + applier.reason();
        fs::remove(temporary);
        return true;
    }
    // Jobs with the same name and the same download bytes arrive at one file name; the later
    // rename then replaces the file with identical bytes.
    const std::string name = job.name + "." + written.patchSha256 + "." + extensionOf(candidate.method);
    std::error_code code;
    fs::rename(temporary, fs::path(folder) / name, code);
    if (code) {
        error = "cannot name " + temporary + " by its content: " + code.message();
        return false;
    }
    candidate.download.method = candidate.method;
    candidate.download.fileName = name;
    candidate.download.size = written.patchSize;
    candidate.download.sha256 = written.patchSha256;
    candidate.made = true;
    return true;
}

}  // namespace

bool BundlePatcher::make(const std::vector<Job>& jobs, const std::string& folder, unsigned threads,
                         std::vector<Result>& results, std::string& error) {
    std::vector<FileDigest> targets(jobs.size());
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!FileDigest::of(jobs[i].file, targets[i], error)) return false;
        for (Method method : {Method::Zstd, Method::ZstdRef, Method::OvDiff}) {
            if (FilePatchFormat::needsReference(method) && jobs[i].previous.empty()) continue;
            Candidate candidate;
            candidate.job = i;
            candidate.method = method;
            candidate.sizeHint = targets[i].size;
            candidates.push_back(candidate);
        }
    }
    // The largest first, so that the longest jobs do not start last.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.sizeHint > b.sizeHint; });

    // hardware_concurrency() may return 0 when the number is not known, hence the lower bound of
    // 1.
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // Never more threads than candidates, and at least one: 16 cores with 4 candidates give 4
    // threads, with 20 candidates kMaxThreads.
    threads = std::min({threads, kMaxThreads, static_cast<unsigned>(std::max<size_t>(1, candidates.size()))});
    std::atomic<size_t> next{0};
    std::mutex failureLock;
    std::string failure;  // guarded by failureLock
    std::atomic<bool> failed{false};
    auto work = [&]() {
        // failed is tested before an index is taken, so after a failure no new candidate is
        // started, while those under way run to their end.
        for (size_t i; !failed && (i = next++) < candidates.size();) {
            std::string problem;
            if (!makeCandidate(jobs[candidates[i].job], targets[candidates[i].job], folder, i, candidates[i],
                               problem)) {
                std::lock_guard<std::mutex> lock(failureLock);
                // Only the first problem is kept; later ones from other threads are dropped. The
                // string is read without the lock only after the join.
                if (failure.empty()) failure = problem;
                failed = true;
            }
        }
    };
    std::vector<std::thread> workers;
    // Counts from 1 because the calling thread does a share of the work itself.
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    for (std::thread& worker : workers) worker.join();
    if (failed) {
        error = failure;
        return false;
    }

    results.assign(jobs.size(), Result());
    std::vector<bool> hasWhole(jobs.size(), false);
    // The stable sort left the candidates of one job in the order Zstd, ZstdRef, OvDiff. A later
    // patch must be strictly smaller to replace an earlier one, so at equal size ZstdRef stays.
    for (const Candidate& candidate : candidates) {
        Result& result = results[candidate.job];
        if (!candidate.note.empty()) result.notes.push_back(candidate.note);
        if (!candidate.made) continue;
        if (candidate.method == Method::Zstd) {
            result.whole = candidate.download;
            hasWhole[candidate.job] = true;
        } else if (!result.hasPatch || candidate.download.size < result.patch.size) {
            result.patch = candidate.download;
            result.hasPatch = true;
        }
    }
    // Only the smallest download of each file stays in the release beside
    // the file compressed alone (two files alike share their downloads).
    std::set<std::string> kept;
    for (size_t i = 0; i < jobs.size(); ++i) {
        Result& result = results[i];
        if (!hasWhole[i]) {
            error = "the compressed " + jobs[i].file + " does not make the file again";
            return false;
        }
        // At equal size the whole file wins, as it needs no previous file: with a whole of 1000
        // bytes a patch of 1000 is dropped and one of 999 kept.
        if (result.hasPatch && result.patch.size >= result.whole.size) result.hasPatch = false;
        kept.insert(result.whole.fileName);
        if (result.hasPatch) kept.insert(result.patch.fileName);
    }
    // Goes by file name, not by candidate, because a download dropped for one job may be the very
    // file another job keeps. A name met twice does no harm: removing a file that is gone just
    // returns false.
    for (const Candidate& candidate : candidates)
        if (candidate.made && kept.count(candidate.download.fileName) == 0)
            fs::remove(fs::path(folder) / candidate.download.fileName);
    return true;
}
