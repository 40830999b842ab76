#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/ManifestFetchLimits.h"
#include "util/Waits.h"

class HTTPAbortHandle;
class LogFile;

// Fetches the manifest and decides whether it may be used, logging every
// step:
// - with keys, the roots are walked (RootWalk over RootFetch) on a thread
//   of their own while the manifest is fetched; the manifest is judged only
//   after the walk, by the release keys of the highest root trusted, and a
//   failed walk or an expired root ends the check without a manifest;
// - the fetch is conditional on the kept copy (KeptManifest): a 304 reuses
//   it, with every check of a fresh manifest (signature, version, expiry);
// - with keys, the signature is fetched beside it; one that fails over a
//   manifest that parses is fetched again by a name no cache can hold stale
//   (signatureUrlFor), and only then is the manifest refused;
// - a busy server (429 or 503 with Retry-After) is obeyed: within the
//   limits' busy waits the check waits and tries again; without them it
//   notes the wait (ServerPause), and later checks send nothing before it;
// - failed tries are retried after a back-off with jitter (BackOff), except
//   a proxy's refusal (HTTP 407), which the next try would meet again.
// An accepted manifest is kept for the next fetch. One thread; the log, the
// abort handle and the busy callback must outlive the call.
class ManifestFetch {
public:
    struct Options {
        std::string url;
        ManifestFetchLimits limits;
        std::string stateFolder;  // the data folder: kept copy, record, pause
        std::vector<std::string> keys;  // empty: manifests are used unchecked
        HTTPAbortHandle* abort = nullptr;  // ends the fetch and every wait
        // Before each wait for a busy server and then every second of it:
        // the whole seconds left.
        std::function<void(unsigned int seconds)> onBusyWait;
        // The clock and sleep of every wait (back-off, busy server, noted
        // pause) and the back-off's jitter.
        std::shared_ptr<Waits> waits = std::make_shared<Waits>();
    };

    struct Result {
        bool fetched = false;  // a manifest arrived, or the kept one was reused
        std::string manifest;  // the manifest to use; empty when none or refused
    };
    static Result fetch(const Options& options, LogFile& log);

    // The signature of exactly these manifest bytes, by a name that changes
    // with them: "<manifest URL>.<SHA-256 of the manifest>.sig".
    static std::string signatureUrlFor(const std::string& manifestUrl, const std::string& manifest);
};
