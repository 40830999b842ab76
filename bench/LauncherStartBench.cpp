// Time from process start to the Java launcher's main having returned:
// the installed launcher (manifest on a loopback HTTPS server, everything
// current, the JVM started in-process) against a plain
// "java -cp launcher.jar net.orvanta.launcher.Main" with the same arguments,
// run alternately in one run. The launcher runs as shipped (the system's
// trust store, no ORVANTA_CA_BUNDLE) two ways, and with the extra CA file.
// The launcher's own share is measured by runs whose runtime folder lacks
// the library, so they end right after hashing, fetching and deciding.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ClassDataStarts.h"
#include "release/SigningKey.h"
#include "main/ExitStatus.h"
#include "testing/HttpsTestServer.h"
#include "testing/LauncherBundle.h"
#include "testing/ProcessRunner.h"
#include "util/Base64.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::LauncherBundle;
using testing_support::TestJar;

const std::string kRuntimeVersion = "17-bench";

double best(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Puts the file's data on disk. A player's log of the day before is there
// long since; one written a moment ago would make the next start's
// truncation wait for the file system to write it first.
void settle(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Milliseconds for one run; negative when it did not exit with status 0
// (or, for a launcher whose runtime lacks its library, with the status of a
// failure the player was told about, which builds before that status
// ended with 0 too). The launcher's log (settled) is left from its last run.
double timeRun(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& cwd, const std::string& log = "", bool runtimeMissing = false) {
    if (!log.empty()) settle(log);
    auto start = Clock::now();
    testing_support::ProcessResult result =
        testing_support::runProcess(argv, env, cwd, std::chrono::seconds(120));
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    bool expected = result.exitStatus == exit_status::kDone ||
                    (runtimeMissing && result.exitStatus == exit_status::kFailed);
    return expected ? ms : -1;
}

std::string currentManifest(const LauncherBundle& bundle, const std::string& jar) {
    return "{\"java\": {\"sha1\": \"" + jar + "\"}, \"osx\": {\"apphash\": \"" +
           testing_support::sha1OfFile(bundle.executablePath()) + "\"}}";
}

// With ORVANTA_BENCH_SIGNING_KEY naming a private key file (one whose public
// key the other build has built in), the other builds' servers serve the
// manifest with a release and its signature beside it, as a signed release
// is served; the launcher then fetches and checks both.
void serveSigned(testing_support::HttpsTestServer& server, const std::string& manifest) {
    const char* keyFile = std::getenv("ORVANTA_BENCH_SIGNING_KEY");
    if (keyFile == nullptr || *keyFile == '\0') {
        server.setResponse("/ov/launcher.json", 200, manifest);
        return;
    }
    std::string signedManifest = manifest.substr(0, manifest.size() - 1) +
                                 ", \"release\": {\"version\": 1, \"expires\": \"2999-01-01T00:00:00Z\"}}";
    SigningKey key;
    std::string error, signature;
    if (!SigningKey::load(keyFile, key, error) || !key.sign(signedManifest, signature, error)) {
        std::fprintf(stderr, "ORVANTA_BENCH_SIGNING_KEY: %s\n", error.c_str());
        std::exit(1);
    }
    server.setResponse("/ov/launcher.json", 200, signedManifest);
    server.setResponse("/ov/launcher.json.sig", 200, Base64::encode(signature) + "\n");
}

// Another build's launcher in bundles of its own: one that starts Java, one
// whose runtime lacks the library, each with a server of its own.
struct Other {
    Other(const std::string& path, const std::string& jarHash) : executable(path) {
        for (LauncherBundle* bundle : {&start, &own}) {
            std::error_code error;
            std::filesystem::copy_file(path, bundle->executablePath(),
                                       std::filesystem::copy_options::overwrite_existing, error);
            if (error || !bundle->installed()) return;
            bundle->installJar(TestJar::Recording, bundle->appDataFolder());
        }
        start.linkRuntime(kRuntimeVersion);
        own.emptyRuntime(kRuntimeVersion);
        serveSigned(startServer, currentManifest(start, jarHash));
        serveSigned(ownServer, currentManifest(own, jarHash));
        ready = true;
    }

    // One run of each; false when one failed.
    template <typename EnvFor>
    bool time(EnvFor envFor) {
        double s = timeRun({start.executablePath(), "--workDir", start.appDataFolder(), "--bench"},
                           envFor(start, startServer), start.root(), start.logPath());
        double o = timeRun({own.executablePath(), "--workDir", own.appDataFolder(), "--bench"},
                           envFor(own, ownServer), own.root(), own.logPath(), true);
        if (s < 0 || o < 0) return false;
        startMs.push_back(s);
        ownMs.push_back(o);
        return true;
    }

    std::string executable;
    LauncherBundle start{true};
    LauncherBundle own{true};
    testing_support::HttpsTestServer startServer;
    testing_support::HttpsTestServer ownServer;
    std::vector<double> startMs, ownMs;
    bool ready = false;
};

}  // namespace

// Usage: launcher_start_bench [runs] [other launcher executable ...]. It ends
// with the class-data archive's part (ClassDataStarts.h). Each
// other executable (another build, to measure what a change gains) runs in
// bundles of its own, as shipped with the hashed folder, in the same
// alternation: to Java main returned, and its own share. With
// ORVANTA_BENCH_SIGNING_KEY=<private key file>, their manifests come signed
// (for a build with that key's public half in ORVANTA_MANIFEST_KEYS).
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
    std::vector<std::unique_ptr<Other>> others;
    for (int i = 2; i < argc; ++i) {
        others.push_back(std::make_unique<Other>(argv[i], jarHash));
        if (!others.back()->ready) {
            std::fprintf(stderr, "cannot install %s\n", argv[i]);
            return 1;
        }
    }

    testing_support::HttpsTestServer server;
    server.setResponse("/ov/launcher.json", 200, currentManifest(java, jarHash));
    testing_support::HttpsTestServer noLibraryServer;
    noLibraryServer.setResponse("/ov/launcher.json", 200, currentManifest(noLibrary, jarHash));

    // How the launcher comes to trust the loopback server. As shipped there
    // is no ORVANTA_CA_BUNDLE: the system's store is a hashed CA folder, here
    // one that holds the test CA (SSL_CERT_DIR moves OpenSSL's default), or
    // the real one, which does not know the test CA, so the fetch ends at
    // the certificate's verdict and the installed files run without a
    // manifest.
    enum Trust { ExtraFile, HashedFolder, Untrusted };
    auto envFor = [](const LauncherBundle& bundle, const testing_support::HttpsTestServer& s,
                     Trust trust) {
        std::vector<std::string> extra = {"ORVANTA_MANIFEST_HOST=" + s.hostAndPort()};
        if (trust == ExtraFile) extra.push_back("ORVANTA_CA_BUNDLE=" + s.caBundlePath());
        if (trust == HashedFolder) extra.push_back("SSL_CERT_DIR=" + s.hashedCaFolder());
        return bundle.environment(extra);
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

    // The fetch alone by the standard tool, for comparison with our share,
    // trusting the one test CA.
    std::vector<std::string> curlArgv = {"/usr/bin/curl", "-s", "-o", "/dev/null", "--cacert",
                                         noLibraryServer.caBundlePath(),
                                         noLibraryServer.url("/ov/launcher.json")};
    const Trust trusts[] = {HashedFolder, Untrusted, ExtraFile};
    // Indexed by Trust.
    const char* trustNames[] = {"with ORVANTA_CA_BUNDLE (one-CA file)    ",
                                "as shipped, test CA in a hashed folder  ",
                                "as shipped, server untrusted (offline)  "};
    std::vector<double> launcherMs[3], ownMs[3], javaMs, curlMs;
    // One warm-up of each, so that all find the JDK's files in the cache.
    for (Trust t : trusts) timeRun(launcherArgv, envFor(java, server, t), java.root());
    timeRun(javaArgv, java.environment(), java.root());
    auto shippedEnv = [&](const LauncherBundle& bundle, const testing_support::HttpsTestServer& s) {
        return envFor(bundle, s, HashedFolder);
    };
    for (auto& o : others) o->time(shippedEnv);
    for (int i = 0; i < runs; ++i) {
        for (Trust t : trusts) {
            double l = timeRun(launcherArgv, envFor(java, server, t), java.root(), java.logPath());
            double o = timeRun(noLibraryArgv, envFor(noLibrary, noLibraryServer, t), noLibrary.root(),
                               noLibrary.logPath(), true);
            if (l < 0 || o < 0) {
                std::fprintf(stderr, "a launcher run failed (%s: %.1f, own share %.1f)\n",
                             trustNames[t], l, o);
                return 1;
            }
            launcherMs[t].push_back(l);
            ownMs[t].push_back(o);
        }
        double j = timeRun(javaArgv, java.environment(), java.root());
        double c = timeRun(curlArgv, {"PATH=/usr/bin:/bin"}, noLibrary.root());
        if (j < 0 || c < 0) {
            std::fprintf(stderr, "a run failed (java %.1f, curl %.1f)\n", j, c);
            return 1;
        }
        javaMs.push_back(j);
        curlMs.push_back(c);
        for (auto& o : others) {
            if (!o->time(shippedEnv)) {
                std::fprintf(stderr, "a run of %s failed\n", o->executable.c_str());
                return 1;
            }
        }
    }

    // The median, and the fastest run: on a busy machine the fastest comes
    // closest to what the start itself costs.
    double j = median(javaMs), jBest = best(javaMs);
    // Release with the fault-injection seam left out is what scripts/build.sh ships.
    bool shipped = std::string(ORVANTA_BENCH_BUILD_TYPE) == "Release" && !ORVANTA_BENCH_FAULT_INJECTION;
    std::printf("launcher built as %s, fault injection %s: %s\n", ORVANTA_BENCH_BUILD_TYPE,
                ORVANTA_BENCH_FAULT_INJECTION ? "on" : "off",
                shipped ? "as shipped"
                        : "NOT as shipped (configure with -DCMAKE_BUILD_TYPE=Release -DORVANTA_FAULT_INJECTION=OFF)");
    std::printf("launcher start to Java main returned, %d runs (executable %ju bytes): median, fastest\n",
                runs, static_cast<uintmax_t>(std::filesystem::file_size(java.executablePath())));
    std::printf("  java -cp launcher.jar net.orvanta.launcher.Main:  %8.1f ms %8.1f ms\n", j, jBest);
    for (Trust t : trusts) {
        double l = median(launcherMs[t]), lBest = best(launcherMs[t]);
        std::printf("  launcher %s %8.1f ms %8.1f ms  ratio %.2f, fastest %.2f (goal <= 1.05: %s)\n",
                    trustNames[t], l, lBest, l / j, lBest / jBest,
                    l / j <= 1.05 && lBest / jBest <= 1.05 ? "met" : "missed");
    }
    for (auto& o : others) {
        double x = median(o->startMs), xBest = best(o->startMs);
        std::printf("  other build, as shipped, hashed folder          %8.1f ms %8.1f ms  ratio %.2f, fastest %.2f"
                    "  own share %.1f ms (%s)\n",
                    x, xBest, x / j, xBest / jBest, median(o->ownMs), o->executable.c_str());
        // What its last start made of the manifest (signed builds say so).
        for (const std::string& line : testing_support::readLines(o->start.logPath()))
            if (line.rfind("Manifest", 0) == 0) std::printf("    its log: %s\n", line.c_str());
    }
    std::printf("launcher's own share (start, hashes, fetch, decisions; no JVM): median, fastest\n");
    for (Trust t : trusts)
        std::printf("  %s %8.1f ms %8.1f ms\n", trustNames[t], median(ownMs[t]), best(ownMs[t]));
    std::printf("  the manifest fetch alone by curl (one-CA file):    %8.1f ms %8.1f ms\n", median(curlMs),
                best(curlMs));
    std::printf("manifest requests served: %zu\n", server.requestCount("/ov/launcher.json"));
    // Launchers that load many classes, with the class-data archive.
    return printClassDataStarts(runs) ? 0 : 1;
}
