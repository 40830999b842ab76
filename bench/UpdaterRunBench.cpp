// The updater's whole run, from its start to the restart of the launcher,
// for an outdated launcher archive of 16 and 64 MiB served over loopback
// HTTPS: manifest, download, SHA-1 of the download, LZMA decoding, SHA-1 of
// the unpacked archive, installation, restart. Against the standard tools
// doing the download, the hash and the decoding in the same run (`curl -o`,
// `sha1sum`, `xz --format=lzma -dc`, each on the previous one's output).
// The updater also hashes the unpacked archive and flushes it to disk
// before it renames it into place; a second line adds that work to the
// tools (`sha1sum` and `sync` of the unpacked file).
// Then the same run against a paced server, against `curl -o` alone (the
// download's own time): the launcher archive is decoded while it arrives.
// Prints medians, the ratios and the peak memory of each (maximum resident
// set as GNU time reports it: the rusage of a process started by
// posix_spawn would count the spawning process's memory). The bundle is installed stripped, as a release ships it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/ArchiveBuilders.h"
#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"
#include "testing/TimedProcess.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Run = testing_support::TimedRun;
using testing_support::median;
using testing_support::timeProcess;

constexpr int kPauseMs = 40;

bool benchSize(size_t mebibytes, int runs) {
    testing_support::LauncherBundle bundle(true);
    if (!bundle.installed()) {
        std::fprintf(stderr, "cannot install the bundle\n");
        return false;
    }
    bundle.installLauncherStandIn();
    testing_support::TempDir files;
    std::string work = bundle.root() + "/work";
    fs::create_directories(work);

    // The new launcher archive: bytes that compress like program files,
    // compressed as the release tooling does.
    std::string jar = files.file("launcher.jar");
    std::string archive = files.file("launcher.jar.lzma");
    if (!testing_support::writeFile(jar, testing_support::compressibleBytes(mebibytes << 20, 7))) {
        return false;
    }
    if (!testing_support::lzmaWithTool(jar, archive)) {
        std::fprintf(stderr, "xz failed\n");
        return false;
    }
    testing_support::DescendantReaper reaper;
    testing_support::HttpsTestServer server;
    server.setResponse("/files/launcher.jar.lzma", testing_support::Response::fromFile(archive));
    server.setResponse(
        "/ov/launcher.json", 200,
        "{\"java\": {\"sha1\": \"" + testing_support::sha1OfFile(jar) + "\", \"lzma\": {\"url\": \"" +
            server.url("/files/launcher.jar.lzma") + "\", \"sha1\": \"" +
            testing_support::sha1OfFile(archive) + "\"}}, \"osx\": {\"apphash\": \"" +
            testing_support::sha1OfFile(bundle.executablePath()) + "\"}}");

    std::string bundlePath = fs::canonical(bundle.bundlePath()).string();
    Lines updater = {bundle.updaterExecutablePath(), "--nativePath", bundlePath,
                     "--nativeStartupPath", bundlePath + "/Contents", "--nativeExecutable",
                     bundle.executablePath(), "--workDir", work};
    Lines env = bundle.environment({"ORVANTA_MANIFEST_HOST=" + server.hostAndPort(),
                                    "ORVANTA_CA_BUNDLE=" + server.caBundlePath()});
    Lines tools = {"PATH=/usr/bin:/bin"};
    std::string download = files.file("download.lzma");
    std::string unpacked = files.file("unpacked.jar");
    Lines curl = {"/usr/bin/curl", "-s", "-f", "--cacert", server.caBundlePath(), "-o", download,
                  server.url("/files/launcher.jar.lzma")};
    Lines sha1sum = {"/usr/bin/sha1sum", download};
    Lines xz = {"/usr/bin/xz", "--format=lzma", "-dc", download};
    Lines sha1sumJar = {"/usr/bin/sha1sum", unpacked};
    Lines syncJar = {"/usr/bin/sync", unpacked};

    std::vector<double> ours, theirs, theirsAll;
    long oursPeak = 0, curlPeak = 0, sha1sumPeak = 0, xzPeak = 0;
    for (int i = 0; i <= runs; ++i) {
        // An older archive is installed before each run.
        testing_support::writeFile(work + "/launcher.jar", "an older launcher archive");
        std::string memory = files.file("memory");
        Run u = timeProcess(updater, env, bundle.root(), memory);
        reaper.waitForAll(std::chrono::seconds(60));
        bool installed = testing_support::sha1OfFile(work + "/launcher.jar") ==
                         testing_support::sha1OfFile(jar);
        Run c = timeProcess(curl, tools, files.path(), memory);
        Run s = timeProcess(sha1sum, tools, files.path(), memory);
        Run x = timeProcess(xz, tools, files.path(), memory, unpacked);
        Run h = timeProcess(sha1sumJar, tools, files.path(), memory);
        Run f = timeProcess(syncJar, tools, files.path(), memory);
        if (u.ms < 0 || !installed || c.ms < 0 || s.ms < 0 || x.ms < 0 || h.ms < 0 || f.ms < 0) {
            std::fprintf(stderr, "a run failed (updater %.0f ms, installed %d)\n", u.ms, installed);
            return false;
        }
        if (i == 0) continue;  // warm-up
        ours.push_back(u.ms);
        theirs.push_back(c.ms + s.ms + x.ms);
        theirsAll.push_back(c.ms + s.ms + x.ms + h.ms + f.ms);
        oursPeak = std::max(oursPeak, u.peakKiB);
        curlPeak = std::max(curlPeak, c.peakKiB);
        sha1sumPeak = std::max(sha1sumPeak, s.peakKiB);
        xzPeak = std::max(xzPeak, x.peakKiB);
    }
    // The fixed part: the same start with the new archive already in place,
    // so only the manifest is fetched before the restart.
    std::vector<double> fixed;
    fs::copy_file(jar, work + "/launcher.jar", fs::copy_options::overwrite_existing);
    for (int i = 0; i < runs; ++i) {
        Run u = timeProcess(updater, env, bundle.root(), files.file("memory"));
        reaper.waitForAll(std::chrono::seconds(60));
        if (u.ms < 0) return false;
        fixed.push_back(u.ms);
    }
    // A paced server (a pause after every 256 KiB, as the demo server's
    // --pause-ms makes it): the download's own time is curl's, and the run
    // should end soon after the last byte.
    testing_support::Response paced = testing_support::Response::fromFile(archive);
    paced.chunkDelay = std::chrono::milliseconds(kPauseMs);
    server.setResponse("/files/launcher.jar.lzma", paced);
    std::vector<double> pacedOurs, pacedCurl;
    for (int i = 0; i < std::max(3, runs / 2); ++i) {
        testing_support::writeFile(work + "/launcher.jar", "an older launcher archive");
        Run u = timeProcess(updater, env, bundle.root(), files.file("memory"));
        reaper.waitForAll(std::chrono::seconds(60));
        Run c = timeProcess(curl, tools, files.path(), files.file("memory"));
        if (u.ms < 0 || c.ms < 0) return false;
        pacedOurs.push_back(u.ms);
        pacedCurl.push_back(c.ms);
    }
    server.setResponse("/files/launcher.jar.lzma", testing_support::Response::fromFile(archive));

    double o = median(ours), t = median(theirs);
    std::printf("%3zu MiB archive (%.1f MiB compressed), median of %d runs:\n", mebibytes,
                static_cast<double>(fs::file_size(archive)) / (1 << 20), runs);
    std::printf("  updater, start to restart       %8.0f ms   peak %6.1f MiB\n", o,
                static_cast<double>(oursPeak) / 1024);
    std::printf("    of which start, manifest, restart %6.0f ms (nothing to download)\n",
                median(fixed));
    std::printf("  curl -o + sha1sum + xz -dc      %8.0f ms   peak %6.1f / %.1f / %.1f MiB\n", t,
                static_cast<double>(curlPeak) / 1024, static_cast<double>(sha1sumPeak) / 1024,
                static_cast<double>(xzPeak) / 1024);
    double a = median(theirsAll);
    std::printf("  ratio updater / tools           %8.2f\n", o / t);
    std::printf("  tools + sha1sum + sync of jar   %8.0f ms\n", a);
    std::printf("  ratio updater / those           %8.2f\n", o / a);
    double po = median(pacedOurs), pc = median(pacedCurl);
    std::printf("  paced server (%d ms per 256 KiB): curl -o %.0f ms, updater %.0f ms, ratio %.2f\n", kPauseMs,
                pc, po, po / pc);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 5;
    std::printf("LZMA dictionary of `xz --format=lzma` (preset 6): 8 MiB\n");
    for (size_t size : {16, 64}) {
        if (!benchSize(size, runs)) return 1;
    }
    return 0;
}
