// Time from process start to the Java launcher's main having returned:
// the installed launcher (manifest on a loopback HTTPS server, everything
// current, the JVM started in-process) against a plain
// "java -cp launcher.jar net.orvanta.launcher.Main" with the same arguments,
// run alternately in one run. The launcher's own share is measured by a
// third run whose runtime folder lacks the library, so it ends right after
// hashing, fetching and deciding.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/ProcessRunner.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::LauncherBundle;
using testing_support::TestJar;

const std::string kRuntimeVersion = "17-bench";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Milliseconds for one run; negative when it did not exit with status 0.
double timeRun(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& cwd) {
    auto start = Clock::now();
    testing_support::ProcessResult result =
        testing_support::runProcess(argv, env, cwd, std::chrono::seconds(120));
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return result.exitStatus == 0 ? ms : -1;
}

std::string currentManifest(const LauncherBundle& bundle, const std::string& jar) {
    return "{\"java\": {\"sha1\": \"" + jar + "\"}, \"osx\": {\"apphash\": \"" +
           testing_support::sha1OfFile(bundle.executablePath()) + "\"}}";
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 15;

    // Stripped, as a release ships it: the executable is hashed at every
    // start, and debug information would multiply its size.
    LauncherBundle java(true);
    LauncherBundle noLibrary(true);
    if (!java.installed() || !noLibrary.installed()) {
        std::fprintf(stderr, "cannot install the bundle\n");
        return 1;
    }
    std::string jarHash =
        testing_support::sha1OfFile(testing_support::testJarPath(TestJar::Recording));
    java.linkRuntime(kRuntimeVersion);
    java.installJar(TestJar::Recording, java.appDataFolder());
    noLibrary.emptyRuntime(kRuntimeVersion);
    noLibrary.installJar(TestJar::Recording, noLibrary.appDataFolder());

    testing_support::HttpsTestServer server;
    server.setResponse("/ov/launcher.json", 200, currentManifest(java, jarHash));
    testing_support::HttpsTestServer noLibraryServer;
    noLibraryServer.setResponse("/ov/launcher.json", 200, currentManifest(noLibrary, jarHash));

    auto envFor = [](const LauncherBundle& bundle, const testing_support::HttpsTestServer& s) {
        return bundle.environment({"ORVANTA_MANIFEST_HOST=" + s.hostAndPort(),
                                   "ORVANTA_CA_BUNDLE=" + s.caBundlePath()});
    };
    const std::vector<std::string> arguments = {"--workDir", java.appDataFolder(), "--bench"};
    std::vector<std::string> launcherArgv = {java.executablePath()};
    launcherArgv.insert(launcherArgv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> javaArgv = {testing_support::testJavaHome() + "/bin/java", "-cp",
                                         java.appDataFolder() + "/launcher.jar",
                                         "net.orvanta.launcher.Main"};
    javaArgv.insert(javaArgv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> noLibraryArgv = {noLibrary.executablePath(), "--workDir",
                                              noLibrary.appDataFolder(), "--bench"};

    // The fetch alone by the standard tool, for comparison with our share.
    std::vector<std::string> curlArgv = {"/usr/bin/curl", "-s", "-o", "/dev/null", "--cacert",
                                         noLibraryServer.caBundlePath(),
                                         noLibraryServer.url("/ov/launcher.json")};
    std::vector<double> launcherMs, javaMs, ownMs, curlMs;
    // One warm-up of each, so that both find the JDK's files in the cache.
    timeRun(launcherArgv, envFor(java, server), java.root());
    timeRun(javaArgv, java.environment(), java.root());
    for (int i = 0; i < runs; ++i) {
        double l = timeRun(launcherArgv, envFor(java, server), java.root());
        double j = timeRun(javaArgv, java.environment(), java.root());
        double o = timeRun(noLibraryArgv, envFor(noLibrary, noLibraryServer), noLibrary.root());
        double c = timeRun(curlArgv, {"PATH=/usr/bin:/bin"}, noLibrary.root());
        if (l < 0 || j < 0 || o < 0 || c < 0) {
            std::fprintf(stderr, "a run failed (launcher %.1f, java %.1f, own %.1f, curl %.1f)\n",
                         l, j, o, c);
            return 1;
        }
        curlMs.push_back(c);
        launcherMs.push_back(l);
        javaMs.push_back(j);
        ownMs.push_back(o);
    }

    double l = median(launcherMs), j = median(javaMs), o = median(ownMs);
    std::printf("launcher start to Java main returned, median of %d runs (executable %ju bytes)\n",
                runs, static_cast<uintmax_t>(std::filesystem::file_size(java.executablePath())));
    std::printf("  launcher (in-process JVM, manifest on loopback): %8.1f ms\n", l);
    std::printf("  java -cp launcher.jar net.orvanta.launcher.Main:   %8.1f ms\n", j);
    std::printf("  ratio launcher / java:                           %8.2f (goal <= 1.25: %s)\n",
                l / j, l / j <= 1.25 ? "met" : "missed");
    std::printf("  launcher's own share (start, hashes, fetch, decisions; no JVM): %.1f ms\n", o);
    std::printf("  of which the manifest fetch alone by curl takes:                %.1f ms\n",
                median(curlMs));
    std::printf("manifest requests served: %zu\n", server.requestCount("/ov/launcher.json"));
    return 0;
}
