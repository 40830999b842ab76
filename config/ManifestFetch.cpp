#include "config/ManifestFetch.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <memory>
#include <optional>
#include <ostream>

#include "config/BackOff.h"
#include "config/BackgroundFetch.h"
#include "config/BusyWaitBudget.h"
#include "config/KeptManifest.h"
#include "config/ManifestTrust.h"
#include "config/RetryAfter.h"
#include "config/RootFetch.h"
#include "config/RootWalk.h"
#include "config/ServerPause.h"
#include "host/ContentDigest.h"
#include "host/Ed25519Verifier.h"
#include "http/HTTPAbortHandle.h"
#include "http/HTTPRequest.h"
#include "util/LogFile.h"

namespace {

using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;

// Unix time with the fraction of a second cut off. It comes from the system clock because a noted
// pause is read again by later runs, where a steady clock's value would mean nothing.
long long nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

// Why a fetch brought no manifest, in words.
std::string failureText(const HTTPResponse& response) {
    if (response.getStatus() == HTTPResponse::Idle) return "aborted";
    if (response.getStatus() == HTTPResponse::Finished && response.getResponseCode() < 400)
        return response.describe() + " with an empty body";
    return response.describe();
}

// The wait a busy answer asks for; nothing when it is no such answer.
std::optional<long long> busyWait(const HTTPResponse& response) {
    if (response.getStatus() != HTTPResponse::Finished || !RetryAfter::isBusy(response.getResponseCode()))
        return std::nullopt;
    // The current time goes along because HTTP lets Retry-After hold either a number of seconds or
    // a date, and a date becomes a wait only relative to now.
    return RetryAfter::seconds(response.getHeader("Retry-After"), Clock::now());
}

// One request of the manifest and what it brought.
struct Attempt {
    enum class Outcome { Fetched, NotModified, Busy, Failed, Aborted } outcome = Outcome::Failed;
    std::string body;
    std::string etag;
    std::string lastModified;
    long long retryAfter = 0;  // Busy: the asked wait in seconds
    std::string failure;       // Busy, Failed: the line to log
    bool retryable = false;    // Failed in transport, not by an answer
    std::string finalUrl;      // Fetched: where followed redirects led, if any
};

Attempt requestManifest(const ManifestFetch::Options& options, const std::optional<KeptManifest::Copy>& kept) {
    HTTPRequest request(options.url);
    request.setNumberOfDownloadTries(1);
    request.setConnectTimeOut(options.limits.connectMs);
    request.setTryTimeOut(options.limits.tryMs);
    if (kept && !kept->etag.empty()) request.setRequestHeader("If-None-Match", kept->etag);
    if (kept && !kept->lastModified.empty()) request.setRequestHeader("If-Modified-Since", kept->lastModified);
    Attempt attempt;
    if (options.abort != nullptr && !options.abort->attach(request)) {
        attempt.outcome = Attempt::Outcome::Aborted;
        return attempt;
    }
    request.send();
    if (options.abort != nullptr) options.abort->detach();
    const HTTPResponse& response = request.getResponse();
    attempt.etag = response.getHeader("ETag");
    attempt.lastModified = response.getHeader("Last-Modified");
    const bool finished = response.getStatus() == HTTPResponse::Finished;
    if (options.abort != nullptr && options.abort->aborted()) {
        attempt.outcome = Attempt::Outcome::Aborted;
    } else if (finished && response.getResponseCode() == 304 && kept) {
        attempt.outcome = Attempt::Outcome::NotModified;
    } else if (std::optional<long long> wait = busyWait(response)) {
        attempt.outcome = Attempt::Outcome::Busy;
        attempt.retryAfter = *wait;
    } else if (finished && response.getResponseCode() < 400 && !response.getBody().empty()) {
        // Only a finished answer below 400 is the manifest; an error page
        // (even valid JSON) is not, so the installed files may still run.
        attempt.outcome = Attempt::Outcome::Fetched;
        attempt.body = response.getBody();
        attempt.finalUrl = response.getFinalUrl();
        return attempt;
    }
    // A failure in transport may pass; a proxy's 407 will not within a start.
    attempt.retryable = response.getStatus() == HTTPResponse::Failed && !response.proxyRefused();
    if (attempt.outcome != Attempt::Outcome::NotModified)
        attempt.failure = "Manifest fetch failed: " + options.url + ": " + failureText(response);
    return attempt;
}

// One request for a signature file: its retries are the attempt's own,
// after a back-off, never back to back inside the request.
ManifestFetchLimits oneTry(ManifestFetchLimits limits) {
    // The limits were passed by value, so the caller's own number of tries stays as it was.
    limits.tries = 1;
    return limits;
}

// Fetches one signature file at once.
bool fetchSignature(const std::string& url, const ManifestFetchLimits& limits, std::string& text,
                    std::string& error) {
    // The crypto library is prepared on the fetch's thread, so that work can overlap with the
    // download; wait() then collects the text or the error.
    BackgroundFetch fetch(url, oneTry(limits), [] { host::Ed25519Verifier::prepare(); });
    return fetch.wait(text, error);
}

// The root walk on a thread of its own, beside the manifest's requests: a
// start with nothing new pays for its one request in parallel. Its result
// is taken before any manifest is judged; until then nothing else reads
// the files it writes (the kept roots, the accepted-release record). The
// destructor ends a walk still running and waits for it.
class BackgroundWalk {
public:
    explicit BackgroundWalk(const ManifestFetch::Options& options) {
        std::packaged_task<RootWalk::Result()> task([this, &options] {
            RootFetch fetch(options.url, options.limits, &mAbort);
            RootWalk walk(TrustRoot::builtIn(options.keys), options.stateFolder, [] { return nowSeconds(); });
            return walk.walk(fetch.source());
        });
        mResult = task.get_future();
        mThread = std::thread(std::move(task));
    }
    ~BackgroundWalk() {
        mAbort.abort();
        mThread.join();
    }
    BackgroundWalk(const BackgroundWalk&) = delete;
    BackgroundWalk& operator=(const BackgroundWalk&) = delete;

    // Waits for the walk's end; the player's abort ends it sooner.
    RootWalk::Result wait(HTTPAbortHandle* player) {
        while (mResult.wait_for(milliseconds(10)) != std::future_status::ready)
            if (player != nullptr && player->aborted()) mAbort.abort();
        return mResult.get();
    }

private:
    HTTPAbortHandle mAbort;
    std::future<RootWalk::Result> mResult;
    std::thread mThread;
};

class Fetcher {
public:
    Fetcher(const ManifestFetch::Options& options, LogFile& log)
        : mOptions(options), mLog(log), mTrust(options.keys, options.stateFolder),
          mKept(options.stateFolder), mPause(options.stateFolder), mBusyBudget(options.limits) {}

    ManifestFetch::Result run();

private:
    ManifestFetch::Result check();
    bool waitOutPause();
    // Takes the walk's result (with keys): the root the manifest is judged
    // by; false when updates must wait.
    bool takeWalk();
    // Waits for a busy server; false when the wait lies beyond the check's
    // limits or the player ended it.
    bool waitBusy(long long milliseconds);
    ManifestFetch::Result judge(const std::string& manifest, const std::string& signature,
                      const std::string& signatureError, const Attempt& attempt);

    const ManifestFetch::Options& mOptions;
    LogFile& mLog;
    ManifestTrust mTrust;
    KeptManifest mKept;
    ServerPause mPause;
    BusyWaitBudget mBusyBudget;
    std::unique_ptr<BackgroundWalk> mWalk;
    bool mWalkTaken = false;
    bool mUpdatesAllowed = true;
    // Sleeps unless the player ends the check.
    const Waits::Sleep mSleep = [this](milliseconds duration) {
        return mOptions.abort != nullptr ? mOptions.abort->waitFor(duration) : HTTPAbortHandle().waitFor(duration);
    };
};

bool Fetcher::waitOutPause() {
    std::optional<long long> until = mPause.until(nowSeconds());
    if (!until) return true;
    long long waitMs = (*until - nowSeconds()) * 1000;
    mLog << "The server asked for no request before " << ManifestTrust::formatUtcTime(*until) << std::endl;
    // With no busy waits allowed, even a pause of one second ends the check here, before any
    // request is sent.
    if (mOptions.limits.busyWaitMs == 0 || !waitBusy(waitMs)) {
        mLog << "Manifest fetch failed: " << mOptions.url << ": not sent before the server's time" << std::endl;
        return false;
    }
    return true;
}

bool Fetcher::waitBusy(long long waitMs) {
    if (!mBusyBudget.take(milliseconds(waitMs))) return false;
    Waits& waits = *mOptions.waits;
    const auto end = waits.now() + milliseconds(waitMs);
    for (;;) {
        auto left = std::chrono::duration_cast<milliseconds>(end - waits.now());
        if (left.count() <= 0) return true;
        if (mOptions.onBusyWait) mOptions.onBusyWait(static_cast<unsigned int>((left.count() + 999) / 1000));
        // Whole seconds of the count-down, the first one shorter.
        milliseconds step(left.count() % 1000 == 0 ? 1000 : left.count() % 1000);
        if (!waits.wait(step, mSleep)) return false;
    }
}

bool Fetcher::takeWalk() {
    if (!mWalk || mWalkTaken) return mUpdatesAllowed;
    mWalkTaken = true;
    RootWalk::Result walked = mWalk->wait(mOptions.abort);
    for (const std::string& line : walked.lines) mLog << line << std::endl;
    mUpdatesAllowed = walked.updatesAllowed;
    if (mUpdatesAllowed) mTrust = ManifestTrust::ofRoot(walked.root, mOptions.stateFolder);
    return mUpdatesAllowed;
}

ManifestFetch::Result Fetcher::run() {
    ManifestFetch::Result result = check();
    // A check that ended without judging a manifest still says how the walk went.
    takeWalk();
    return result;
}

ManifestFetch::Result Fetcher::check() {
    if (!waitOutPause()) return {};
    const bool checks = mTrust.checksSignatures();
    if (checks) mWalk = std::make_unique<BackgroundWalk>(mOptions);
    const int busyTries = mOptions.limits.busyWaitMs > 0 ? std::max(mOptions.limits.busyTries, 1) : 1;
    // Every request of the manifest counts, busy answers and failed tries alike.
    const unsigned int maxRequests = static_cast<unsigned int>(std::max(busyTries, mOptions.limits.tries));
    int failedTries = 0;
    for (unsigned int retry = 1;; ++retry) {
        std::optional<KeptManifest::Copy> kept = mKept.read(mOptions.url);
        std::unique_ptr<BackgroundFetch> signature;
        // Its thread loads the crypto library once the signature is in,
        // while this one may still wait for the manifest.
        if (checks)
            signature = std::make_unique<BackgroundFetch>(ManifestTrust::signatureUrl(mOptions.url),
                                                          oneTry(mOptions.limits),
                                                          [] { host::Ed25519Verifier::prepare(); });
        Attempt attempt = requestManifest(mOptions, kept);
        if (attempt.outcome == Attempt::Outcome::Aborted) {
            mLog << "Manifest fetch failed: " << mOptions.url << ": aborted" << std::endl;
            return {};
        }
        if (attempt.outcome == Attempt::Outcome::NotModified) {
            mLog << "The manifest has not changed since it was kept (HTTP status 304): using the kept copy"
                 << std::endl;
            signature.reset();  // the kept signature is the one that verified it
            return judge(kept->manifest, kept->signature, "", attempt);
        }
        if (attempt.outcome == Attempt::Outcome::Fetched && !attempt.finalUrl.empty())
            mLog << "Manifest fetched from " << attempt.finalUrl << " (redirected)" << std::endl;
        if (attempt.outcome == Attempt::Outcome::Fetched) {
            std::string text, error;
            if (signature) {
                signature->wait(text, error);
                // A busy answer for the signature is a busy server too.
                if (std::optional<long long> wait = busyWait(signature->response())) {
                    attempt.outcome = Attempt::Outcome::Busy;
                    attempt.retryAfter = *wait;
                    attempt.failure = "Manifest fetch failed: " + ManifestTrust::signatureUrl(mOptions.url) +
                                      ": " + signature->response().describe();
                }
            }
            if (attempt.outcome == Attempt::Outcome::Fetched) return judge(attempt.body, text, error, attempt);
        }
        signature.reset();
        if (attempt.outcome == Attempt::Outcome::Busy) {
            mLog << attempt.failure << " (Retry-After: " << attempt.retryAfter << " s)" << std::endl;
            long long waitMs = BackOff::wait(BackOff::updater(), retry, mOptions.waits->jitter(),
                                             std::chrono::seconds(attempt.retryAfter))
                                   .count();
            if (mOptions.limits.busyWaitMs == 0) {
                const long long now = nowSeconds();
                const long long notBefore =
                    std::min(now + (waitMs + 999) / 1000, now + ServerPause::kMaxAheadSeconds);
                mLog << "The server is busy: no request before " << ManifestTrust::formatUtcTime(notBefore)
                     << std::endl;
                if (!mPause.note(notBefore, now)) mLog << "Could not write " << mPause.path() << std::endl;
                return {};
            }
            if (retry >= maxRequests || !waitBusy(waitMs)) {
                if (!(mOptions.abort != nullptr && mOptions.abort->aborted()))
                    mLog << "The server is busy and asks for a wait beyond this check's limits" << std::endl;
                return {};
            }
            mLog << "The server was busy: trying again" << std::endl;
            continue;
        }
        // One line for the last failed try, as the fetch's outcome.
        if (++failedTries >= mOptions.limits.tries || retry >= maxRequests || attempt.outcome != Attempt::Outcome::Failed ||
            !attempt.retryable) {
            mLog << attempt.failure << std::endl;
            return {};
        }
        long long waitMs = BackOff::wait(BackOff::updater(), retry, mOptions.waits->jitter()).count();
        if (!mOptions.waits->wait(milliseconds(waitMs), mSleep)) {
            mLog << attempt.failure << std::endl;
            return {};
        }
    }
}

ManifestFetch::Result Fetcher::judge(const std::string& manifest, const std::string& signature,
                           const std::string& signatureError, const Attempt& attempt) {
    if (!takeWalk()) return {};
    std::string verifiedSignature = signature;
    ManifestTrust::Verdict verdict = mTrust.judge(manifest, signature, signatureError, Clock::now());
    if (!verdict.accepted && verdict.signatureFailed) {
        // A cache may pair a fresh manifest with a stale signature: the
        // signature of these very bytes has a name of its own.
        const std::string url = ManifestFetch::signatureUrlFor(mOptions.url, manifest);
        mLog << verdict.line << std::endl;
        if (url.empty()) return {true, ""};
        mLog << "Fetching the signature of these bytes: " << url << std::endl;
        std::string text, error;
        if (!fetchSignature(url, mOptions.limits, text, error)) {
            mLog << "No signature of these bytes either (" << error << ")" << std::endl;
            return {true, ""};
        }
        verdict = mTrust.judge(manifest, text, error, Clock::now());
        verifiedSignature = text;
    }
    if (mTrust.checksSignatures()) mLog << verdict.line << std::endl;
    if (!verdict.accepted) return {true, ""};
    if (!mTrust.remember(verdict))
        mLog << "Could not record release " << verdict.version << " as accepted" << std::endl;
    mPause.clear();
    KeptManifest::Copy copy;
    copy.url = mOptions.url;
    copy.manifest = manifest;
    copy.signature = mTrust.checksSignatures() ? verifiedSignature : "";
    copy.etag = attempt.etag;
    copy.lastModified = attempt.lastModified;
    if (attempt.outcome == Attempt::Outcome::NotModified) {
        std::optional<KeptManifest::Copy> kept = mKept.read(mOptions.url);
        if (kept && copy.etag.empty()) copy.etag = kept->etag;
        if (kept && copy.lastModified.empty()) copy.lastModified = kept->lastModified;
    }
    if (!mKept.keep(copy)) mLog << "Could not keep the manifest in " << mKept.path() << std::endl;
    return {true, manifest};
}

}  // namespace

ManifestFetch::Result ManifestFetch::fetch(const Options& options, LogFile& log) {
    return Fetcher(options, log).run();
}

// The suffix adds 69 characters: a dot, 64 hex digits and ".sig". An empty result means hashing
// failed, which judge() treats as a refusal.
std::string ManifestFetch::signatureUrlFor(const std::string& manifestUrl, const std::string& manifest) {
    std::string hex;
    if (!host::sha256Hex(manifest, hex)) return "";
    return manifestUrl + "." + hex + ".sig";
}
