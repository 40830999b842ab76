// A conditional fetch of the manifest from a loopback HTTPS server
// (ManifestFetch) over a kept copy and the server's 304 or 200 answer, its
// validators taken from the input. Input: the kept copy's ETag and
// Last-Modified, the answer's, a byte choosing the answer (304, 304 with
// the kept signature damaged, 200 with a new signed manifest) and whether
// a copy is kept at all.
// Checks: the request carries the kept validators as they are, as
// If-None-Match and If-Modified-Since (none that holds a line break), and
// no other header a fetch without them lacks (no validator can add a
// header line); a 304 gives the kept
// manifest exactly when its signature still verifies; after an accepted
// answer the copy kept holds the answer's validators, or the kept ones
// where a 304 sends none.
#include <fuzzer/FuzzedDataProvider.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/KeptManifest.h"
#include "config/ManifestFetch.h"
#include "fuzz/FuzzRun.h"
#include "testing/HttpsTestServer.h"
#include "testing/TempDir.h"
#include "util/LogFile.h"

namespace {

using testing_support::HttpsTestServer;
using testing_support::RecordedRequest;
using testing_support::Response;

const char kPath[] = "/ov/launcher.json";

// The loopback interface of a network namespace of the target's own is
// down until brought up; elsewhere it is up already.
void bringLoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return;
    struct ifreq request;
    std::memset(&request, 0, sizeof request);
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) == 0) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        ioctl(fd, SIOCSIFFLAGS, &request);
    }
    close(fd);
}

// One server for the process, its CA trusted by the fetches; stopped, and
// its files removed, when the process exits.
HttpsTestServer& server() {
    static HttpsTestServer instance = [] {
        bringLoopbackUp();
        return HttpsTestServer();
    }();
    static const bool trusted = [] {
        if (instance.port() == 0) FuzzRun::fault("the loopback server cannot start");
        return setenv("ORVANTA_CA_BUNDLE", instance.caBundlePath().c_str(), 1) == 0;
    }();
    if (!trusted) FuzzRun::fault("the loopback server's CA cannot be trusted");
    return instance;
}

std::string manifest(int version) {
    return "{\"java\": {\"sha1\": \"0123\"}, \"release\": {\"version\": " + std::to_string(version) +
           ", \"expires\": \"2099-01-01T00:00:00Z\"}}\n";
}

// A header value the server can send: printable, no line break.
std::string headerValue(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '_';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return text;
}

// What of a kept validator the server reads in the request: all of it
// but the white space around it (which HTTP does not count), or nothing
// when a line break or NUL in it would end the header line.
std::string sendable(const std::string& validator) {
    if (validator.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return "";
    const size_t first = validator.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return validator.substr(first, validator.find_last_not_of(" \t") - first + 1);
}

std::set<std::string> headerNames(const RecordedRequest& request) {
    std::set<std::string> names;
    for (const auto& [name, value] : request.headers) {
        std::string lowered = name;
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.insert(lowered);
    }
    return names;
}

// The manifest requests made by one fetch.
std::vector<RecordedRequest> fetchOnce(const std::string& folder, ManifestFetch::Result& result) {
    const size_t before = server().requests().size();
    ManifestFetch::Options options;
    options.url = server().url(kPath);
    options.limits = ManifestFetchLimits::launcher();
    options.stateFolder = folder;
    options.keys = {FuzzRun::signingKey().publicKeyBase64()};
    {
        LogFile log(folder + "/log.txt", false, false);
        result = ManifestFetch::fetch(options, log);
    }
    std::vector<RecordedRequest> made;
    const std::vector<RecordedRequest> all = server().requests();
    for (size_t i = before; i < all.size(); ++i)
        if (all[i].path == kPath) made.push_back(all[i]);
    return made;
}

// The threads of this process.
size_t threadCount() {
    size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

// Waits (a few seconds at most) until the threads the last fetch started,
// the server's for each connection among them, have ended: then what they
// held is freed and closed before the run's checks of leaks and descriptors.
void waitForFetchThreads(size_t baseline) {
    for (int i = 0; i < 3000 && threadCount() > baseline; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The header names of a fetch without a kept copy.
const std::set<std::string>& plainHeaders() {
    static const std::set<std::string> names = [] {
        const testing_support::TempDir folder;
        server().setResponse(kPath, Response::text(404, ""));
        ManifestFetch::Result ignored;
        const std::vector<RecordedRequest> made = fetchOnce(folder.path(), ignored);
        if (made.empty()) FuzzRun::fault("no request reaches the loopback server");
        return headerNames(made.front());
    }();
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HttpsTestServer& loopback = server();
    plainHeaders();
    const size_t threads = threadCount();
    FuzzRun run;
    // Every return below waits for the fetch's threads first.
    struct Settle {
        size_t baseline;
        ~Settle() { waitForFetchThreads(baseline); }
    } settle{threads};
    FuzzedDataProvider input(data, size);
    const std::string keptEtag = input.ConsumeRandomLengthString(64);
    const std::string keptModified = input.ConsumeRandomLengthString(64);
    const std::string answerEtag = headerValue(input.ConsumeRandomLengthString(64));
    const std::string answerModified = headerValue(input.ConsumeRandomLengthString(64));
    const int answer = input.ConsumeIntegralInRange(0, 2);
    const bool withCopy = input.ConsumeBool();

    const KeptManifest kept(run.folder());
    const std::string keptManifest = manifest(7);
    KeptManifest::Copy copy{loopback.url(kPath), keptManifest,
                            FuzzRun::signingKey().signatureFile(answer == 1 ? keptManifest + " " : keptManifest),
                            keptEtag, keptModified};
    if (withCopy && !kept.keep(copy)) FuzzRun::fault("a copy that cannot be kept");
    const std::optional<KeptManifest::Copy> readBack = kept.read(loopback.url(kPath));

    Response response = answer == 2 ? Response::text(200, manifest(8)) : Response::text(304, "");
    if (!answerEtag.empty()) response.headers.emplace_back("ETag", answerEtag);
    if (!answerModified.empty()) response.headers.emplace_back("Last-Modified", answerModified);
    loopback.setResponse(kPath, response);
    loopback.setResponse(std::string(kPath) + ".sig", Response::text(200, FuzzRun::signingKey().signatureFile(manifest(8))));

    ManifestFetch::Result result;
    const std::vector<RecordedRequest> made = fetchOnce(run.folder(), result);
    if (made.size() != 1) FuzzRun::fault(std::to_string(made.size()) + " manifest requests in one fetch");
    const RecordedRequest& request = made.front();
    const std::string etag = readBack ? readBack->etag : "";
    const std::string modified = readBack ? readBack->lastModified : "";
    if (request.header("If-None-Match") != sendable(etag) || request.header("If-Modified-Since") != sendable(modified))
        FuzzRun::fault("the request carries If-None-Match \"" + request.header("If-None-Match") +
                       "\" and If-Modified-Since \"" + request.header("If-Modified-Since") + "\" for the kept \"" +
                       etag + "\" and \"" + modified + "\"");
    std::set<std::string> names = headerNames(request);
    names.erase("if-none-match");
    names.erase("if-modified-since");
    if (names != plainHeaders()) {
        std::string added;
        for (const std::string& name : names) added += " " + name;
        FuzzRun::fault("the kept validators change the request's header lines:" + added);
    }

    const bool reused = answer != 2 && readBack.has_value();
    if (answer == 0 && reused && result.manifest != keptManifest) FuzzRun::fault("a 304 did not reuse the kept copy");
    if (answer == 1 && !result.manifest.empty()) FuzzRun::fault("a 304 reused a copy whose signature fails");
    if (answer == 2 && result.manifest != manifest(8)) FuzzRun::fault("a fresh signed manifest was not taken");
    if (result.manifest.empty() || (answer != 2 && !reused)) return 0;
    const std::optional<KeptManifest::Copy> now = kept.read(loopback.url(kPath));
    const std::string wantedEtag = answerEtag.empty() && answer != 2 ? etag : answerEtag;
    const std::string wantedModified = answerModified.empty() && answer != 2 ? modified : answerModified;
    if (!now || now->manifest != result.manifest || now->etag != wantedEtag || now->lastModified != wantedModified)
        FuzzRun::fault("the copy kept does not hold the answer's validators");
    return 0;
}
