// The updater's work for an outdated launcher archive, as its task queue
// does it: download over loopback https, verify the SHA-1, decode the LZMA
// file, check the jar's SHA-1, rename it over "launcher.jar". Timed in a
// process of its own against the standard tools doing the same work on
// each other's output (curl -o, sha1sum, xz --format=lzma -dc, sha1sum),
// with the peak memory of each. Usage: update_pipeline_bench [jar MiB...]
// (default 16 64).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "platform/PlatformOSX.h"
#include "settings/Settings.h"
#include "tasks/DefualtTaskFactory.h"
#include "tasks/InstallLauncherTask.h"
#include "tasks/TaskRunner.h"
#include "testing/ArchiveBuilders.h"
#include "testing/HttpsTestServer.h"
#include "testing/RecordingWindow.h"
#include "testing/TempDir.h"
#include "util/File.h"
#include "util/LogFile.h"
#include "util/SHA1.h"

using testing_support::HttpsTestServer;
using testing_support::Response;
using testing_support::shellQuote;

namespace {

// The client: one download task whose success follow-up installs the jar,
// run by the runner as the updater runs its queue. 0 when launcher.jar in
// dir ends up with jarHash.
int runClient(const std::string& url, const std::string& archiveHash, const std::string& jarHash,
              const std::string& dir) {
    LogFile log(dir + "/updaterlog.txt", false, false);
    PlatformOSX osx(log);
    Platform* platform = &osx;
    std::list<std::string> arguments{dir + "/nativeUpdater", "--nativeStartupPath", dir, "--workDir", dir};
    Settings settings(platform, arguments);
    testing_support::RecordingWindow window(platform);
    DefualtTaskFactory factory(log);
    TaskRunner runner(platform, window, settings);
    std::string prefix = File(settings.launcherDir, "launcher").getPath();
    TaskPointer install = factory.createInstallLauncherTask(prefix, TaskPointer(), TaskPointer(), jarHash,
                                                            settings.msgGameLauncherUpdateFailed, false);
    TaskPointer failure = factory.createFailMessageTask(settings.msgGameLauncherUpdateFailed, false);
    // As the updater makes it: the archive decoded while it arrives.
    const DecodePlan plan = std::static_pointer_cast<InstallLauncherTask>(install)->decodePlan();
    runner.addTask(factory.createDownloadFileTask(url, prefix + "tmp.jar.lzma", "Downloading launcher", 3,
                                                  archiveHash, std::nullopt, "", install, failure, {}, plan),
                   TaskPointer());
    runner.runTasks(TaskPointer());
    return settings.launcherJar.getSHA1() == jarHash ? 0 : 1;
}

struct Measure {
    double seconds = -1;
    long peakKiB = -1;
};

// Runs the command under GNU time; the elapsed time and peak memory of the
// largest process in it.
Measure timed(const std::string& command, const std::string& scratch) {
    std::string report = scratch + "/time.txt";
    int status = testing_support::runCommand("/usr/bin/time -f '%e %M' -o " + shellQuote(report) + " " + command);
    Measure m;
    std::ifstream in(report);
    if (status == 0 && in >> m.seconds >> m.peakKiB) return m;
    return Measure{};
}

// A jar-like file of the given size, written a mebibyte at a time.
bool writeJar(const std::string& path, size_t mebibytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < mebibytes && out; ++i) {
        std::string block = testing_support::compressibleBytes(1 << 20, static_cast<unsigned>(i + 1));
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--client") return runClient(argv[2], argv[3], argv[4], argv[5]);

    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {16, 64};
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const int rounds = 3;

    HttpsTestServer server;
    setenv("ORVANTA_CA_BUNDLE", server.caBundlePath().c_str(), 1);
    setenv("ORVANTA_MANIFEST_HOST", server.hostAndPort().c_str(), 1);
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    std::printf("update of the launcher archive over loopback https, best of %d rounds\n", rounds);
    std::printf("%9s %12s %10s %10s %7s %13s %13s\n", "jar MiB", "archive MiB", "ours s", "tools s", "ratio",
                "ours peak KiB", "tools peak KiB");

    bool failed = false;
    for (size_t mebibytes : sizes) {
        testing_support::TempDir dir;
        setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
        const std::string jar = dir.file("plain.jar");
        const std::string archive = dir.file("launcher.jar.lzma");
        if (!writeJar(jar, mebibytes) ||
            testing_support::runCommand("xz --format=lzma -1 -c " + shellQuote(jar) + " > " + shellQuote(archive)) != 0) {
            std::fprintf(stderr, "cannot write the test archive\n");
            return 1;
        }
        const std::string jarHash = SHA1::from_file(jar);
        const std::string archiveHash = SHA1::from_file(archive);
        server.setResponse("/launcher.jar.lzma", Response::fromFile(archive));
        const std::string url = server.url("/launcher.jar.lzma");

        Measure bestOurs, bestTools;
        for (int round = 0; round < rounds; ++round) {
            std::string work = dir.file("work" + std::to_string(round));
            std::filesystem::create_directories(work);
            testing_support::writeFile(work + "/launcher.jar", "old launcher");
            Measure o = timed(shellQuote(self) + " --client " + shellQuote(url) + " " + archiveHash + " " +
                                  jarHash + " " + shellQuote(work),
                              dir.path());
            std::string tools = dir.file("tools" + std::to_string(round));
            std::filesystem::create_directories(tools);
            std::string script = "curl -s --cacert " + shellQuote(server.caBundlePath()) + " -o " +
                                 shellQuote(tools + "/a.lzma") + " " + shellQuote(url) + " && sha1sum " +
                                 shellQuote(tools + "/a.lzma") + " >/dev/null && xz --format=lzma -dc " +
                                 shellQuote(tools + "/a.lzma") + " > " + shellQuote(tools + "/a.jar") +
                                 " && sha1sum " + shellQuote(tools + "/a.jar") + " >/dev/null";
            Measure t = timed("sh -c " + shellQuote(script), dir.path());
            if (o.seconds < 0 || t.seconds < 0) failed = true;
            if (o.seconds >= 0 && (bestOurs.seconds < 0 || o.seconds < bestOurs.seconds)) bestOurs = o;
            if (t.seconds >= 0 && (bestTools.seconds < 0 || t.seconds < bestTools.seconds)) bestTools = t;
            std::filesystem::remove_all(work);
            std::filesystem::remove_all(tools);
        }
        double archiveMiB = static_cast<double>(std::filesystem::file_size(archive)) / (1 << 20);
        std::printf("%9zu %12.1f %10.2f %10.2f %7.2f %13ld %13ld\n", mebibytes, archiveMiB, bestOurs.seconds,
                    bestTools.seconds, bestOurs.seconds > 0 ? bestTools.seconds / bestOurs.seconds : 0.0,
                    bestOurs.peakKiB, bestTools.peakKiB);
    }
    if (failed) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    return 0;
}
