// Makes and applies launcher.jar patches on real jars, with times and peak
// memory, for bench/delta_bench.sh:
//   delta_tool make OLD.jar NEW.jar PATCH [LEVEL [METHOD]]  (zstd-jar-form, ovdiff-jar-form) prints "patch BYTES seconds S peak_kib K"
//   delta_tool apply OLD.jar PATCH OUT.jar          prints "apply seconds S peak_kib K" (streamed in 64 KiB)
//   delta_tool make-file METHOD OLD NEW PATCH      a patch of one file of a bundle's tree; prints
//                                                   "patch BYTES seconds S peak_kib K"
//   delta_tool apply-file METHOD OLD PATCH OUT SIZE SHA256
//                                                   a patch of one file of a bundle's tree, as the updater
//                                                   applies it; prints "apply seconds S peak_kib K"
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "delta/FilePatchApplier.h"
#include "delta/FilePatchWriter.h"
#include "delta/PatchApplier.h"
#include "delta/PatchWriter.h"

namespace {

long peakKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto start = std::chrono::steady_clock::now();
    if (args.size() >= 4 && args[0] == "make") {
        PatchWriter::Result result;
        std::string error;
        const int level = args.size() > 4 ? std::atoi(args[4].c_str()) : PatchWriter::kDefaultLevel;
        const uint8_t method = args.size() > 5 ? PatchHeader::methodNamed(args[5]) : PatchHeader::kMethodZstdJarForm;
        if (method == 0 || !PatchWriter::write(args[1], args[2], args[3], level, method, result, error)) {
            std::fprintf(stderr, "delta_tool: %s\n", error.c_str());
            return 1;
        }
        std::printf("patch %llu seconds %.2f peak_kib %ld regions %zu shared %zu form %llu\n",
                    static_cast<unsigned long long>(result.patchSize), since(start), peakKib(), result.targetRegions,
                    result.sharedRegions, static_cast<unsigned long long>(result.targetFormSize));
        return 0;
    }
    if (args.size() == 4 && args[0] == "apply") {
        PatchApplier applier(args[1], args[3]);
        if (!applier.applyFile(args[2])) {
            std::fprintf(stderr, "delta_tool: %s\n", applier.reason().c_str());
            return 1;
        }
        std::printf("apply seconds %.3f peak_kib %ld sha1 %s\n", since(start), peakKib(), applier.sha1().c_str());
        return 0;
    }
    if (args.size() == 5 && args[0] == "make-file") {
        FilePatchFormat::Method method;
        FilePatchWriter::Result result;
        std::string error;
        if (!FilePatchFormat::methodFromName(args[1], method) ||
            !FilePatchWriter::write(method, args[2], args[3], args[4], result, error)) {
            std::fprintf(stderr, "delta_tool: %s\n", error.empty() ? "no such method" : error.c_str());
            return 1;
        }
        std::printf("patch %llu seconds %.2f peak_kib %ld\n", static_cast<unsigned long long>(result.patchSize),
                    since(start), peakKib());
        return 0;
    }
    if (args.size() == 7 && args[0] == "apply-file") {
        FilePatchApplier::Plan plan;
        if (!FilePatchFormat::methodFromName(args[1], plan.method)) {
            std::fprintf(stderr, "delta_tool: no method %s\n", args[1].c_str());
            return 2;
        }
        plan.reference = args[2];
        plan.output = args[4];
        plan.targetSize = std::strtoull(args[5].c_str(), nullptr, 10);
        plan.targetSha256 = args[6];
        FilePatchApplier applier(plan);
        if (!applier.applyFile(args[3])) {
            std::fprintf(stderr, "delta_tool: %s\n", applier.reason().c_str());
            return 1;
        }
        std::printf("apply seconds %.3f peak_kib %ld\n", since(start), peakKib());
        return 0;
    }
    std::fprintf(stderr, "usage: delta_tool make OLD NEW PATCH [LEVEL [METHOD]] | apply OLD PATCH OUT | "
                         "make-file METHOD OLD NEW PATCH | apply-file METHOD OLD PATCH OUT SIZE SHA256\n");
    return 2;
}
