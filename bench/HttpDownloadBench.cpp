// Downloads one large file from the loopback server through HTTPRequest and
// with the curl tool, over http and https, and prints both throughputs,
// their ratio and our peak memory. Over https also the updater's download
// task, which checks what it receives (the SHA-1; then also the size and
// the SHA-256) and holds it to its limits, against the same curl figure.
// Usage: http_download_bench [MiB]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "http/HTTPRequest.h"
#include "tasks/DownloadFileTask.h"
#include "testing/TaskEnvironment.h"
#include "util/SHA1.h"
#include "util/SHA256.h"
#include "testing/HttpsTestServer.h"
#include "testing/TempDir.h"

using testing_support::HttpsTestServer;
using testing_support::Response;

namespace {

using Clock = std::chrono::steady_clock;

// The figure is the process's high-water mark, which never falls, so a reading covers everything
// run before it and not just the last download. RUSAGE_SELF leaves out child processes, so the
// curl tool's memory is not counted. Linux reports ru_maxrss in KiB.
long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes the file block by block, so memory stays at 1 MiB whatever the size, and stops at the
// first failed write, which the returned stream state reports.
bool writeTestFile(const std::string& path, size_t mebibytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    // 131 is odd, so the pattern runs through all 256 byte values before it repeats: 7, 138, 13
    // and so on.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) & 0xff);
    for (size_t i = 0; i < mebibytes && out; ++i) {
        // Makes neighbouring blocks differ; the value wraps after 256 blocks.
        block[0] = static_cast<char>(i);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return static_cast<bool>(out);
}

// An error, such as a missing file, gives 0, so a download that left nothing behind fails the
// comparison with a non-zero expected size instead of throwing.
uintmax_t sizeOf(const std::string& path) {
    std::error_code ignored;
    uintmax_t size = std::filesystem::file_size(path, ignored);
    return ignored ? 0 : size;
}

// Seconds for one download through HTTPRequest; negative on failure.
double ours(const std::string& url, const std::string& target, uintmax_t expected) {
    // Declared before the stream so that it is destroyed after it: the stream uses this memory
    // until it is closed.
    std::vector<char> buffer(1 << 20);
    std::ofstream out;
    // Must come before open(): libstdc++ ignores a buffer set on a file that is already open.
    out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    out.open(target, std::ios::binary | std::ios::trunc);
    HTTPRequest request(url);
    request.setOutputStream(out);
    unsigned long long lastReceived = 0;
    request.setOnProgress([&](unsigned long long received, unsigned long long) { lastReceived = received; });
    auto begin = Clock::now();
    request.send();
    // Closing flushes the last buffered bytes, so it belongs inside the measured time and must
    // precede the size check.
    out.close();
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // The byte count from the progress callback and the size on disk must both match, so a
    // transfer cut short gives no time.
    bool ok = request.getResponse().getStatus() == HTTPResponse::Finished &&
              request.getResponse().getResponseCode() == 200 && lastReceived == expected &&
              sizeOf(target) == expected;
    std::filesystem::remove(target);
    return ok ? seconds : -1;
}

// Seconds for one run of the download task, verified; negative on failure.
double task(const std::string& url, const std::string& sha1, std::optional<unsigned long long> size,
            const std::string& sha256) {
    // Each call gets a fresh environment, and the tasks are built before the clock starts, so only
    // the run is timed.
    testing_support::TaskEnvironment env;
    TaskPointer done = env.factory.createWarnLogTask("verified");
    TaskPointer task = env.factory.createDownloadFileTask(url, env.dir.file("download.bin"), "t", 1, sha1, size,
                                                          sha256, done, TaskPointer());
    auto begin = Clock::now();
    bool ran = env.run(task);
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // The run counts only if the first recorded entry is the done task itself; a run that finished
    // some other way gives -1.
    bool ok = ran && !env.runner.entries().empty() && env.runner.entries().front().first == done;
    return ok ? seconds : -1;
}

// Seconds for one download with the curl tool; negative on failure.
double curlTool(const HttpsTestServer& server, const std::string& url, const std::string& target,
                uintmax_t expected) {
    std::string command = "curl -s -o '" + target + "'";
    if (!server.caBundlePath().empty()) command += " --cacert '" + server.caBundlePath() + "'";
    command += " '" + url + "'";
    // The time includes starting the curl process, which weighs more the smaller the file is.
    auto begin = Clock::now();
    int status = testing_support::runCommand(command);
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // Without its fail option curl exits with 0 even on an HTTP error status, so the size check is
    // what catches an error page.
    bool ok = status == 0 && sizeOf(target) == expected;
    std::filesystem::remove(target);
    return ok ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mebibytes = argc > 1 ? static_cast<size_t>(std::strtoul(argv[1], nullptr, 10)) : 512;
    const int rounds = 3;
    testing_support::TempDir dir;
    const std::string source = dir.file("source.bin");
    const std::string small = dir.file("small.bin");
    if (dir.path().empty() || !writeTestFile(source, mebibytes) || !writeTestFile(small, 16)) {
        std::fprintf(stderr, "cannot write the test files\n");
        return 1;
    }
    const uintmax_t expected = sizeOf(source);
    // Keeps proxy settings in the environment from diverting the loopback requests; the curl
    // processes inherit it.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    std::printf("download of %zu MiB from 127.0.0.1, best of %d rounds\n", mebibytes, rounds);
    std::printf("%-6s %12s %12s %8s %24s\n", "scheme", "ours MB/s", "curl MB/s", "ratio",
                "peak RSS KiB (16 MiB/big)");

    // A failed download does not stop the run: the remaining rows are still printed, and the exit
    // status becomes 1 at the end.
    bool failed = false;
    for (bool tls : {false, true}) {
        HttpsTestServer server(tls);
        if (tls) setenv("ORVANTA_CA_BUNDLE", server.caBundlePath().c_str(), 1);
        server.setResponse("/big.bin", Response::fromFile(source));
        server.setResponse("/small.bin", Response::fromFile(small));
        // A small download first: peak memory after it is the baseline.
        if (ours(server.url("/small.bin"), dir.file("out-small"), sizeOf(small)) < 0) failed = true;
        long rssSmall = peakRssKiB();

        // Larger than any real time; if every round fails it stays and the throughput prints as
        // 0.0.
        double bestOurs = 1e30;
        double bestCurl = 1e30;
        for (int round = 0; round < rounds; ++round) {
            // The two alternate within a round, so a slow spell of the machine tends to hit both.
            double o = ours(server.url("/big.bin"), dir.file("out-ours"), expected);
            double c = curlTool(server, server.url("/big.bin"), dir.file("out-curl"), expected);
            if (o < 0 || c < 0) failed = true;
            // Leaves out the -1 of a failed download, which would otherwise win as the shortest
            // time.
            if (o > 0 && o < bestOurs) bestOurs = o;
            if (c > 0 && c < bestCurl) bestCurl = c;
        }
        // Decimal megabytes: the default 512 MiB is 536.9 MB. The ratio divides curl's time by
        // ours, so above 1 means ours is faster: 2.0 s against 1.6 s gives 1.25.
        double megabytes = static_cast<double>(expected) / 1e6;
        std::printf("%-6s %12.1f %12.1f %8.2f %12ld/%ld\n", tls ? "https" : "http", megabytes / bestOurs,
                    megabytes / bestCurl, bestCurl / bestOurs, rssSmall, peakRssKiB());
        if (tls) {
            // Hashed once here, outside the timed part, as the values the task checks its download
            // against.
            const std::string sha1 = SHA1::from_file(source);
            const std::string sha256 = SHA256::fromFile(source);
            struct Variant {
                const char* name;
                std::optional<unsigned long long> size;
                std::string sha256;
            };
            // SHA-1 alone again at the end: the first variant's figure also
            // carries the page cache's clean-up after the rows above.
            const Variant variants[] = {{"task, SHA-1", std::nullopt, ""},
                                        {"task, SHA-1 + size + SHA-256", expected, sha256},
                                        {"task, SHA-1 (again)", std::nullopt, ""}};
            // One untimed run first: the task's first run pays for what
            // later ones find loaded.
            if (task(server.url("/small.bin"), SHA1::from_file(small), std::nullopt, "") < 0) failed = true;
            for (const Variant& v : variants) {
                double bestTask = 1e30;
                double bestTool = 1e30;
                for (int round = 0; round < rounds; ++round) {
                    double t = task(server.url("/big.bin"), sha1, v.size, v.sha256);
                    // Curl is measured anew for each variant, so the ratio compares runs made side
                    // by side and not the figure from the row above.
                    double c = curlTool(server, server.url("/big.bin"), dir.file("out-curl"), expected);
                    if (t < 0 || c < 0) failed = true;
                    if (t > 0 && t < bestTask) bestTask = t;
                    if (c > 0 && c < bestTool) bestTool = c;
                }
                double mb = static_cast<double>(expected) / 1e6;
                std::printf("  %-30s %8.1f MB/s, curl -o %8.1f MB/s, ratio %.2f\n", v.name, mb / bestTask,
                            mb / bestTool, bestTool / bestTask);
            }
        }
        unsetenv("ORVANTA_CA_BUNDLE");
    }
    if (failed) {
        std::fprintf(stderr, "a download failed or came out short\n");
        return 1;
    }
    return 0;
}
