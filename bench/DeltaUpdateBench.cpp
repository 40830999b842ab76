// launcher.jar updates by patch against the whole archive, on a real family
// of jar releases given in order on the command line (bench/delta_bench.sh
// fetches one). For each consecutive pair, and from the first to the sixth
// (a skip of five releases), it prints:
//   - bytes fetched: the patch (made by the publisher's code, zstd level 19)
//     against the whole LZMA-alone archive the publisher ships; beside them
//     `zstd --patch-from` (-19 --long) on the jars as shipped, the standard
//     tool;
//   - the time and peak memory to make the patch (delta_tool, as publish
//     makes it);
//   - the updater's whole run, start to restart, with the patch listed in
//     the manifest against the same run without it (the whole archive):
//     over loopback https, and from a server paced to 4 MB/s; the median of
//     the runs, and the updater's peak memory (GNU time).
// Then, with the first jar installed, the updater's peak for two hostile
// patches whose headers name that jar truly (its SHA-1 and sizes are
// public), listed with their own hashes, as anyone in the download path can
// serve them: a 512 MiB table that counts 2^27 regions, and one region of
// 511 MiB to deflate; each must fall back to the whole archive within the
// applier's bound.
// Usage: delta_update_bench [--runs N] JAR...   (at least two; six for the skip)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "delta/JarForm.h"
#include "delta/PatchFormat.h"
#include "release/FileDigest.h"
#include "release/LzmaCompressor.h"
#include "testing/ArchiveBuilders.h"
#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"
#include "testing/TimedProcess.h"
#include "util/ByteCoding.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using testing_support::Response;
using testing_support::median;
using testing_support::timeProcess;
using Run = testing_support::TimedRun;

// 4 MB/s: a pause of 4 ms after every 16 KiB of a text body, of 64 ms after
// every 256 KiB of a file body (the server's pacing unit for files).
Response paced(const std::string& body) {
    Response response = Response::text(200, body);
    response.chunkSizes.assign(body.size() / 16384 + 1, 16384);
    response.chunkDelay = std::chrono::milliseconds(4);
    return response;
}
Response pacedFile(const std::string& path) {
    Response response = Response::fromFile(path);
    response.chunkDelay = std::chrono::milliseconds(64);
    return response;
}

std::string manifest(const std::string& jar, const testing_support::HttpsTestServer& server,
                     const FileDigest& archive, const std::string& appHash, const std::string& from,
                     const FileDigest* patch) {
    FileDigest target;
    std::string error;
    FileDigest::of(jar, target, error);
    std::string text = "{\"java\": {\"sha1\": \"" + target.sha1 + "\", \"sha256\": \"" + target.sha256 +
                       "\", \"lzma\": {\"url\": \"" + server.url("/files/launcher.jar.lzma") + "\", \"sha1\": \"" +
                       archive.sha1 + "\", \"sha256\": \"" + archive.sha256 +
                       "\", \"size\": " + std::to_string(archive.size) + "}";
    if (patch != nullptr)
        text += ", \"patches\": [{\"from\": \"" + from + "\", \"method\": \"zstd-jar-form\", \"url\": \"" +
                server.url("/files/launcher.ovdelta") + "\", \"size\": " + std::to_string(patch->size) +
                ", \"sha1\": \"" + patch->sha1 + "\", \"sha256\": \"" + patch->sha256 + "\"}]";
    return text + "}, \"osx\": {\"apphash\": \"" + appHash + "\"}}";
}

bool benchPair(const std::string& oldJar, const std::string& newJar, int runs, const std::string& deltaTool,
               std::vector<double>& shares) {
    testing_support::LauncherBundle bundle(true);
    if (!bundle.installed()) {
        std::fprintf(stderr, "cannot install the bundle\n");
        return false;
    }
    bundle.installLauncherStandIn();
    testing_support::TempDir files;
    const std::string work = bundle.root() + "/work";
    fs::create_directories(work);
    const std::string memory = files.file("memory");
    const Lines tools = {"PATH=/usr/bin:/bin"};

    // The publisher's side: the archive, the patch, zstd on the jars as shipped.
    const std::string archivePath = files.file("launcher.jar.lzma");
    const std::string patchPath = files.file("launcher.ovdelta");
    std::string error;
    if (!LzmaCompressor::compress(newJar, archivePath, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    const Run made = timeProcess({deltaTool, "make", oldJar, newJar, patchPath}, tools, files.path(), memory);
    const Run zstd = timeProcess({"/usr/bin/zstd", "-q", "-19", "--long=27", "-f", "--patch-from=" + oldJar, newJar,
                                  "-o", files.file("shipped.zst")},
                                 tools, files.path(), memory);
    FileDigest archive, patch, shipped;
    if (made.ms < 0 || zstd.ms < 0 || !FileDigest::of(archivePath, archive, error) ||
        !FileDigest::of(patchPath, patch, error) || !FileDigest::of(files.file("shipped.zst"), shipped, error)) {
        std::fprintf(stderr, "making the patches failed\n");
        return false;
    }

    testing_support::DescendantReaper reaper;
    testing_support::HttpsTestServer server;
    const std::string appHash = testing_support::sha1OfFile(bundle.executablePath());
    const std::string from = testing_support::sha1OfFile(oldJar);
    const std::string target = testing_support::sha1OfFile(newJar);
    const std::string patchBytes = testing_support::readFile(patchPath);
    const std::string bundlePath = fs::canonical(bundle.bundlePath()).string();
    const Lines updater = {bundle.updaterExecutablePath(), "--nativePath", bundlePath, "--nativeStartupPath",
                           bundlePath + "/Contents", "--nativeExecutable", bundle.executablePath(), "--workDir",
                           work};
    const Lines env = bundle.environment(
        {"ORVANTA_MANIFEST_HOST=" + server.hostAndPort(), "ORVANTA_CA_BUNDLE=" + server.caBundlePath()});

    // One updater run with the old jar installed: its time and peak, and
    // whether it installed the new jar by the way asked for.
    auto update = [&](bool withPatch, bool slow, Run& run) {
        server.setResponse("/files/launcher.jar.lzma", slow ? pacedFile(archivePath) : Response::fromFile(archivePath));
        server.setResponse("/files/launcher.ovdelta", slow ? paced(patchBytes) : Response::text(200, patchBytes));
        server.setResponse("/ov/launcher.json", 200,
                           manifest(newJar, server, archive, appHash, from, withPatch ? &patch : nullptr));
        fs::copy_file(oldJar, work + "/launcher.jar", fs::copy_options::overwrite_existing);
        const size_t archiveRequests = server.requestCount("/files/launcher.jar.lzma");
        run = timeProcess(updater, env, bundle.root(), memory);
        reaper.waitForAll(std::chrono::seconds(60));
        const bool byPatch = server.requestCount("/files/launcher.jar.lzma") == archiveRequests;
        return run.ms >= 0 && testing_support::sha1OfFile(work + "/launcher.jar") == target && byPatch == withPatch;
    };
    std::vector<double> whole, patched, wholeSlow, patchedSlow;
    long patchPeak = 0, wholePeak = 0;
    for (int i = 0; i <= runs; ++i) {
        Run a, b, c, d;
        if (!update(false, false, a) || !update(true, false, b) || !update(false, true, c) || !update(true, true, d)) {
            std::fprintf(stderr, "an updater run failed; its log: %s\n",
                         testing_support::readFile(bundle.appDataFolder() + "/updaterlog.txt").c_str());
            return false;
        }
        if (i == 0) continue;  // warm-up
        whole.push_back(a.ms);
        patched.push_back(b.ms);
        wholeSlow.push_back(c.ms);
        patchedSlow.push_back(d.ms);
        wholePeak = std::max({wholePeak, a.peakKiB, c.peakKiB});
        patchPeak = std::max({patchPeak, b.peakKiB, d.peakKiB});
    }
    const double share = 100.0 * static_cast<double>(patch.size) / static_cast<double>(archive.size);
    shares.push_back(share);
    std::printf("%s -> %s\n", fs::path(oldJar).filename().c_str(), fs::path(newJar).filename().c_str());
    std::printf("  fetched: patch %llu bytes = %.2f %% of the archive's %llu; zstd --patch-from on the jars as "
                "shipped %llu (%.2f %%)\n",
                patch.size, share, archive.size, shipped.size,
                100.0 * static_cast<double>(shipped.size) / static_cast<double>(archive.size));
    std::printf("  make: %.1f s, peak %.0f MiB (zstd --patch-from on the jars: %.1f s, %.0f MiB)\n", made.ms / 1000,
                static_cast<double>(made.peakKiB) / 1024, zstd.ms / 1000, static_cast<double>(zstd.peakKiB) / 1024);
    std::printf("  updater run, median of %d: loopback patch %.0f ms, whole %.0f ms (%.2f); "
                "4 MB/s patch %.0f ms, whole %.0f ms (%.2f)\n",
                runs, median(patched), median(whole), median(patched) / median(whole), median(patchedSlow),
                median(wholeSlow), median(patchedSlow) / median(wholeSlow));
    std::printf("  updater peak: patch %.0f MiB, whole %.0f MiB\n", static_cast<double>(patchPeak) / 1024,
                static_cast<double>(wholePeak) / 1024);
    std::fflush(stdout);
    return true;
}

// A patch for the installed jar whose frame decodes to `start` and then
// zeros up to tableSize + formSize bytes, compressed by the zstd tool from a
// sparse file; "" when it cannot be made.
std::string hostilePatch(const std::string& installedJar, const std::string& targetJar, uint64_t tableSize,
                         uint64_t formSize, const std::string& start, const testing_support::TempDir& files) {
    JarForm form;
    std::string error;
    if (!form.build(installedJar, JarForm::Purpose::Source, error)) return "";
    PatchHeader header;
    header.sourceJarSize = fs::file_size(installedJar);
    header.sourceFormSize = form.bytes().size();
    header.targetTableSize = tableSize;
    header.targetFormSize = formSize;
    header.targetJarSize = formSize;
    header.sourceSha1 = testing_support::sha1OfFile(installedJar);
    header.targetSha1 = testing_support::sha1OfFile(targetJar);
    const uint64_t prefix = form.bytes().size() + PatchTable::encodeSource(form.regions()).size();
    header.windowLog = static_cast<uint8_t>(PatchHeader::windowLogFor(prefix + tableSize + formSize));
    const std::string decoded = files.file("hostile.decoded");
    if (!testing_support::writeFile(decoded, start)) return "";
    fs::resize_file(decoded, tableSize + formSize);
    if (testing_support::runCommand("zstd -q -f -19 " + testing_support::shellQuote(decoded) + " -o " +
                                    testing_support::shellQuote(decoded + ".zst")) != 0)
        return "";
    fs::remove(decoded);
    return header.encode() + testing_support::readFile(decoded + ".zst");
}

// The updater's peak with each hostile patch listed for the installed jar.
bool benchHostile(const std::string& installedJar, const std::string& newJar, int runs) {
    testing_support::LauncherBundle bundle(true);
    if (!bundle.installed()) return false;
    bundle.installLauncherStandIn();
    testing_support::TempDir files;
    const std::string work = bundle.root() + "/work";
    fs::create_directories(work);
    const std::string memory = files.file("memory");
    const std::string archivePath = files.file("launcher.jar.lzma");
    std::string error;
    FileDigest archive, patch;
    if (!LzmaCompressor::compress(newJar, archivePath, error) || !FileDigest::of(archivePath, archive, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    std::string count;
    ByteCoding::putNumber(count, 1ull << 27);
    std::vector<PatchRegion> one(1);
    one[0] = {0, 511ull << 20, 6, -1};
    const std::string oneTable = PatchTable::encodeTarget(one);
    struct Hostile {
        const char* what;
        std::string bytes;
    };
    const Hostile hostile[] = {
        {"a 512 MiB table of 2^27 regions", hostilePatch(installedJar, newJar, 512ull << 20, 512ull << 20, count, files)},
        {"one region of 511 MiB to deflate",
         hostilePatch(installedJar, newJar, oneTable.size(), 511ull << 20, oneTable, files)},
    };
    testing_support::DescendantReaper reaper;
    testing_support::HttpsTestServer server;
    const std::string appHash = testing_support::sha1OfFile(bundle.executablePath());
    const std::string from = testing_support::sha1OfFile(installedJar);
    const std::string bundlePath = fs::canonical(bundle.bundlePath()).string();
    const Lines updater = {bundle.updaterExecutablePath(), "--nativePath", bundlePath, "--nativeStartupPath",
                           bundlePath + "/Contents", "--nativeExecutable", bundle.executablePath(), "--workDir",
                           work};
    const Lines env = bundle.environment(
        {"ORVANTA_MANIFEST_HOST=" + server.hostAndPort(), "ORVANTA_CA_BUNDLE=" + server.caBundlePath()});
    for (const Hostile& h : hostile) {
        if (h.bytes.empty() || !testing_support::writeFile(files.file("hostile.ovdelta"), h.bytes) ||
            !FileDigest::of(files.file("hostile.ovdelta"), patch, error)) {
            std::fprintf(stderr, "cannot make the patch with %s\n", h.what);
            return false;
        }
        server.setResponse("/files/launcher.jar.lzma", Response::fromFile(archivePath));
        server.setResponse("/files/launcher.ovdelta", Response::text(200, h.bytes));
        server.setResponse("/ov/launcher.json", 200, manifest(newJar, server, archive, appHash, from, &patch));
        long peak = 0;
        for (int i = 0; i < runs; ++i) {
            fs::copy_file(installedJar, work + "/launcher.jar", fs::copy_options::overwrite_existing);
            const Run run = timeProcess(updater, env, bundle.root(), memory);
            reaper.waitForAll(std::chrono::seconds(60));
            if (run.ms < 0 || testing_support::sha1OfFile(work + "/launcher.jar") != testing_support::sha1OfFile(newJar)) {
                std::fprintf(stderr, "the updater did not fall back with %s; its log: %s\n", h.what,
                             testing_support::readFile(bundle.appDataFolder() + "/updaterlog.txt").c_str());
                return false;
            }
            peak = std::max(peak, run.peakKiB);
        }
        std::printf("hostile patch, %s (%zu bytes): updater peak %.0f MiB, fell back to the whole archive\n", h.what,
                    h.bytes.size(), static_cast<double>(peak) / 1024);
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    Lines jars;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            jars.push_back(argument);
    }
    if (jars.size() < 2) {
        std::fprintf(stderr, "usage: delta_update_bench [--runs N] JAR... (in release order)\n");
        return 2;
    }
    std::vector<double> consecutive, skipped;
    for (size_t i = 0; i + 1 < jars.size(); ++i)
        if (!benchPair(jars[i], jars[i + 1], runs, ORVANTA_DELTA_TOOL, consecutive)) return 1;
    if (jars.size() >= 6 && !benchPair(jars[0], jars[5], runs, ORVANTA_DELTA_TOOL, skipped)) return 1;
    if (!benchHostile(jars[0], jars[1], runs)) return 1;
    std::printf("median patch share, consecutive releases: %.2f %% (goal at most 4 %%)\n", median(consecutive));
    if (!skipped.empty()) std::printf("skip of five releases: %.2f %% (goal at most 5 %%)\n", skipped.front());
    return 0;
}
