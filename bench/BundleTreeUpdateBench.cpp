// The updater's whole run for a new bundle whose runtime's largest file,
// this machine's JDK lib/modules (the real 129 MB file), changed in a few
// places, served over loopback HTTPS: once built from the installed bundle
// by the manifest's file list (a zstd-ref patch of lib/modules, the other
// files copied; the launcher, with bytes appended, patched too), once by
// today's whole zip of the same release. Prints the
// bytes fetched, the wall time and the peak memory of each run (maximum
// resident set as GNU time reports it).
// The bundle is installed stripped, as a release ships it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "testing/ArchiveBuilders.h"
#include "testing/BundleTreeRelease.h"
#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"
#include "testing/TimedProcess.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using testing_support::timeProcess;

const std::string kRuntime = "Contents/runtime/jre-x64/17";
const std::string kZipPath = "/files/bundle.zip";

// A runtime folder of the JDK's launcher program and its lib/modules.
bool writeRuntime(const std::string& contents, const std::string& modules) {
    std::error_code error;
    const std::string home = contents + "/runtime/jre-x64/17";
    fs::create_directories(home + "/bin", error);
    fs::create_directories(home + "/lib", error);
    fs::copy_file(testing_support::testJavaHome() + "/bin/java", home + "/bin/java", error);
    if (error) return false;
    return testing_support::writeFile(home + "/lib/modules", modules);
}

// The file with a few changes: bytes rewritten at a few hundred places and
// 64 KiB inserted in the middle, as a security update changes some classes.
std::string changed(std::string bytes) {
    std::mt19937_64 random(29);
    for (int i = 0; i < 300; ++i) bytes[random() % bytes.size()] = static_cast<char>(random());
    bytes.insert(bytes.size() / 2, testing_support::compressibleBytes(64 << 10, 3));
    return bytes;
}

}  // namespace

int main() {
    const std::string modules = testing_support::readFile(testing_support::testJavaHome() + "/lib/modules");
    if (modules.size() < (64u << 20)) {
        std::fprintf(stderr, "no lib/modules in the JDK at %s\n", testing_support::testJavaHome().c_str());
        return 1;
    }
    testing_support::TempDir files;
    const std::string oldBundle = files.file("old/Orvanta.app");
    const std::string newBundle = files.file("new/Orvanta.app");
    {
        testing_support::LauncherBundle model(true);
        if (!model.installed()) return 1;
        model.installLauncherStandIn();
        for (const std::string& bundle : {oldBundle, newBundle}) {
            fs::create_directories(bundle);
            fs::copy(model.contentsPath(), bundle + "/Contents", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
    }
    if (!writeRuntime(oldBundle + "/Contents", modules) || !writeRuntime(newBundle + "/Contents", changed(modules)))
        return 1;
    // A launcher of its own (bytes appended: the same program), so that
    // today's updater, which knows only the zip, finds the bundle outdated too.
    const std::string launcher = newBundle + "/Contents/MacOS/launcher";
    if (!testing_support::writeFile(launcher, testing_support::readFile(launcher) + "newer")) return 1;

    testing_support::DescendantReaper reaper;
    testing_support::HttpsTestServer server;
    const std::string site = files.file("site");
    server.setDocumentRoot(site);
    testing_support::TreeRelease release;
    if (!testing_support::writeTreeRelease(oldBundle, newBundle, {}, {}, site + "/files/tree", server.url("/files/tree"),
                                           release)) {
        std::fprintf(stderr, "the tree release failed: %s\n", release.problem.c_str());
        return 1;
    }
    if (testing_support::runCommand("cd '" + newBundle + "' && zip -q -r -X -9 '" + site + kZipPath + "' Contents") != 0)
        return 1;
    const std::string launcherSha1 = testing_support::sha1OfFile(newBundle + "/Contents/MacOS/launcher");
    const std::string manifestStart =
        "{\"java\": {}, \"osx\": {\"apphash\": \"" + launcherSha1 + "\", \"applink\": \"" + server.url(kZipPath) +
        "\", \"downloadhash\": \"" + testing_support::sha1OfFile(site + kZipPath) + "\", \"64\": {\"jre\": {\"version\": \"17\"}}";

    struct Way {
        const char* name;
        std::string manifest;
        std::vector<double> ms;
        long peakKiB = 0;
    };
    Way ways[] = {{"by the file list", manifestStart + ", \"tree\": " + release.tree + "}}", {}, 0},
                  {"by the whole zip", manifestStart + "}}", {}, 0}};
    const int runs = 3;
    for (int i = 0; i < runs; ++i) {
        for (Way& way : ways) {
            testing_support::LauncherBundle bundle(true);
            if (!bundle.installed()) return 1;
            fs::remove_all(bundle.contentsPath());
            fs::copy(oldBundle + "/Contents", bundle.contentsPath(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            server.setResponse("/ov/launcher.json", 200, way.manifest);
            const std::string root = fs::canonical(bundle.bundlePath()).string();
            const Lines updater = {bundle.updaterExecutablePath(), "--nativePath", root, "--nativeStartupPath",
                                   root + "/Contents", "--nativeExecutable", root + "/Contents/MacOS/launcher",
                                   "--workDir", bundle.root() + "/work"};
            const Lines env = bundle.environmentFor(server);
            testing_support::TimedRun run = timeProcess(updater, env, bundle.root(), files.file("memory"));
            reaper.waitForAll(std::chrono::seconds(60));
            const bool installed = testing_support::sha1OfFile(bundle.contentsPath() + "/runtime/jre-x64/17/lib/modules") ==
                                   testing_support::sha1OfFile(newBundle + "/" + kRuntime + "/lib/modules");
            if (run.ms < 0 || !installed) {
                std::fprintf(stderr, "%s: the run failed (%.0f ms, installed %d)\n", way.name, run.ms, installed);
                std::fprintf(stderr, "%s\n", testing_support::readFile(bundle.updaterLogPath()).c_str());
                return 1;
            }
            way.ms.push_back(run.ms);
            way.peakKiB = std::max(way.peakKiB, run.peakKiB);
        }
    }
    const double zipBytes = static_cast<double>(fs::file_size(site + kZipPath));
    std::printf("bundle update, lib/modules %.1f MB changed in 300 places and 64 KiB inserted; %d runs, medians\n",
                static_cast<double>(modules.size()) / 1e6, runs);
    std::printf("  fetched by the file list: %llu bytes (%.2f %% of the whole zip, %.0f bytes)\n", release.fetchedBytes,
                100.0 * static_cast<double>(release.fetchedBytes) / zipBytes, zipBytes);
    for (const Way& way : ways)
        std::printf("  %-17s %8.0f ms, peak memory %6.1f MiB\n", way.name, testing_support::median(way.ms),
                    static_cast<double>(way.peakKiB) / 1024.0);
    std::printf("  time ratio (file list / whole zip): %.2f\n",
                testing_support::median(ways[0].ms) / testing_support::median(ways[1].ms));
    return 0;
}
