/*
 * Fetches one numbered root per call and sorts the answer into found, missing or failed for
 * RootWalk. The constructor sets one deadline on the steady clock, so fetches through the source
 * draw on the same remaining time, and time spent between them counts too. The callbacks cut an
 * oversized body short, and fetch() reads their verdict once send() has returned.
 */
#include "config/RootFetch.h"

#include <algorithm>
#include <chrono>

#include "http/HTTPAbortHandle.h"
#include "http/HTTPRequest.h"

namespace {

long long steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

RootFetch::RootFetch(const std::string& manifestUrl, const ManifestFetchLimits& limits, HTTPAbortHandle* abort)
    : mManifestUrl(manifestUrl), mLimits(limits), mAbort(abort), mDeadlineMs(steadyMs() + limits.tryMs) {}

RootWalk::Source RootFetch::source() {
    return [this](unsigned long long version) { return fetch(version); };
}

std::string RootFetch::urlFor(const std::string& manifestUrl, unsigned long long version) {
    const size_t scheme = manifestUrl.find("://");
    if (scheme == std::string::npos) return "";
    const size_t path = manifestUrl.find('/', scheme + 3);
    const std::string origin = manifestUrl.substr(0, path);
    if (origin.size() <= scheme + 3) return "";
    return origin + "/ov/root/" + std::to_string(version) + ".json";
}

RootWalk::Fetched RootFetch::fetch(unsigned long long version) {
    RootWalk::Fetched fetched;
    const std::string url = urlFor(mManifestUrl, version);
    if (url.empty()) {
        fetched.failure = mManifestUrl + ": no host to fetch roots from";
        return fetched;
    }
    const long long left = mDeadlineMs - steadyMs();
    // Past this check left is positive, so the casts to unsigned below cannot wrap.
    if (left <= 0) {
        fetched.failure = url + ": the walk's " + std::to_string(mLimits.tryMs) + " ms have passed";
        return fetched;
    }
    HTTPRequest request(url);
    request.setNumberOfDownloadTries(1);
    request.setConnectTimeOut(std::min<unsigned int>(mLimits.connectMs, static_cast<unsigned int>(left)));
    request.setTryTimeOut(static_cast<unsigned int>(left));
    std::string body;
    bool tooLarge = false;
    request.setOnResponse([&](int status, long long expected) {
        tooLarge = status == 200 && expected > static_cast<long long>(TrustRoot::kMaxFileBytes);
        return !tooLarge;
    });
    request.setOnData([&](const char* bytes, size_t length) {
        if (body.size() + length > TrustRoot::kMaxFileBytes) {
            tooLarge = true;
            return false;
        }
        body.append(bytes, length);
        return true;
    });
    // Attached before send() so that an abort can reach the running request, and detached right
    // after it, because the request is a local of this call.
    if (mAbort != nullptr && !mAbort->attach(request)) {
        fetched.failure = url + ": aborted";
        return fetched;
    }
    request.send();
    if (mAbort != nullptr) mAbort->detach();
    const HTTPResponse& response = request.getResponse();
    const bool finished = response.getStatus() == HTTPResponse::Finished;
    // The order decides: a 404 whose body passes the limit is a failure, not a missing version.
    if (mAbort != nullptr && mAbort->aborted()) {
        fetched.failure = url + ": aborted";
    } else if (tooLarge) {
        fetched.failure = url + ": the root is larger than " + std::to_string(TrustRoot::kMaxFileBytes) + " bytes";
    } else if (finished && response.getResponseCode() == 404) {
        fetched.outcome = RootWalk::Fetched::Outcome::Missing;
    } else if (finished && response.getResponseCode() == 200) {
        fetched.outcome = RootWalk::Fetched::Outcome::Found;
        fetched.body = body;
    } else {
        fetched.failure = url + ": " + response.describe();
    }
    return fetched;
}
