#pragma once

#include <string>

#include "config/ManifestFetchLimits.h"
#include "config/RootWalk.h"

class HTTPAbortHandle;

// The roots a player walks, fetched beside the manifest: version N from
// "<scheme>://<manifest host>/ov/root/<N>.json". Each fetch is one try
// within the limits' connection set-up time and at most the time left of
// the whole walk (the limits' try time, shared by all its fetches); a body
// past TrustRoot::kMaxFileBytes (announced or sent) ends it at once. A 404
// is a missing version; any other failure, busy answers included, fails.
// The object must outlive the source it makes; one thread.
class RootFetch {
public:
    RootFetch(const std::string& manifestUrl, const ManifestFetchLimits& limits, HTTPAbortHandle* abort);

    // The source for RootWalk::walk.
    RootWalk::Source source();
    // Where version N is served; empty for a URL without a host part.
    static std::string urlFor(const std::string& manifestUrl, unsigned long long version);

private:
    RootWalk::Fetched fetch(unsigned long long version);

    std::string mManifestUrl;
    ManifestFetchLimits mLimits;
    HTTPAbortHandle* mAbort;
    long long mDeadlineMs = 0;  // on the steady clock
};
