// The cost of the root walk at a start with nothing new: the manifest
// check as the launcher makes it (keys built in, a loopback HTTPS server,
// the manifest unchanged, answered 304 from the kept copy) with the walk
// (one more request, the 404 of the next root, sent beside the manifest's
// requests) and the walk's own steps timed alone, with no root kept and
// with three roots kept (each checked again at every start), and the
// requests of one check counted. Prints medians of alternating runs; the
// whole start against today's is launcher_start_bench with both builds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/ManifestFetch.h"
#include "config/RootFetch.h"
#include "config/RootWalk.h"
#include "host/DurableFiles.h"
#include "testing/HttpsTestServer.h"
#include "testing/RootBuilders.h"
#include "testing/TempDir.h"
#include "testing/TestSigningKey.h"
#include "testing/TimedProcess.h"
#include "util/LogFile.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::HttpsTestServer;
using testing_support::Response;
using testing_support::TempDir;
using testing_support::TestSigningKey;
using testing_support::median;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    HttpsTestServer server;
    setenv("ORVANTA_CA_BUNDLE", server.caBundlePath().c_str(), 1);
    TestSigningKey primary, backup, next;
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string manifest = testing_support::releaseManifest(7, now + 86400 * 30);
    server.setResponse("/ov/launcher.json", [&] {
        Response r = Response::text(200, manifest);
        r.headers = {{"ETag", "\"r7\""}};
        return r;
    }());
    server.setResponse("/ov/launcher.json.sig", Response::text(200, primary.signatureFile(manifest)));
    const std::vector<std::string> keys{primary.publicKeyBase64(), backup.publicKeyBase64()};

    for (int kept : {0, 3}) {
        TempDir dir;
        RootWalk walk(TrustRoot::builtIn(keys), dir.path(), [now] { return now; });
        if (kept > 0) {
            // Root 2 takes the key of root 1 (primary) into roots 2 to 4.
            TrustRoot root = testing_support::makeRoot(2, now + 86400 * 365, {&primary}, 1, {&primary}, 1);
            for (int v = 2; v < 2 + kept; ++v) {
                root.version = v;
                host::writeFileDurably(walk.keptPath(v), testing_support::signRoot(root, {&primary}));
            }
        }
        std::vector<double> whole, walkOnly;
        const int runs = 41;
        ManifestFetch::Options options;
        options.url = server.url("/ov/launcher.json");
        options.limits = ManifestFetchLimits::launcher();
        options.stateFolder = dir.path();
        options.keys = keys;
        LogFile log(dir.file("log.txt"), false, false);
        ManifestFetch::fetch(options, log);  // keeps the copy: later checks are answered 304
        const size_t before = server.requests().size();
        for (int i = 0; i < runs; ++i) {
            Clock::time_point start = Clock::now();
            ManifestFetch::Result result = ManifestFetch::fetch(options, log);
            whole.push_back(msSince(start));
            if (result.manifest.empty()) {
                std::fprintf(stderr, "the check refused the manifest\n");
                return 1;
            }
            start = Clock::now();
            RootFetch fetch(options.url, options.limits, nullptr);
            RootWalk::Result walked = walk.walk(fetch.source());
            walkOnly.push_back(msSince(start));
            if (!walked.updatesAllowed || walked.root.version != static_cast<unsigned long long>(1 + kept)) {
                std::fprintf(stderr, "the walk ended at root %llu\n", walked.root.version);
                return 1;
            }
        }
        const size_t perCheck = (server.requests().size() - before) / runs - 1;  // less the walk run alone
        const double w = median(walkOnly), all = median(whole);
        std::printf("kept roots %d: requests per check %zu with the walk, %zu without; check %.2f ms with the walk "
                    "beside it, the walk alone %.2f ms (median of %d)\n",
                    kept, perCheck, perCheck - 1, all, w, runs);
    }
    unsetenv("ORVANTA_CA_BUNDLE");
    return 0;
}
