#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/TrustRoot.h"

// Brings the trusted root of this installation up to date, one version at
// a time, before the manifest is judged. It starts from the built-in root
// (version 1), follows the roots kept in the data folder ("root.<N>.json",
// each checked again as it is read), then asks the source for version N+1,
// N+2, ... at most kMaxFetches times; a missing version ends the walk.
// Version N+1 is taken only when it is exactly that version and a threshold
// of the root keys of version N and a threshold of its own root keys signed
// it (follows()). Every accepted root is kept durably; one that changes the
// release keys first puts the accepted-release record back to its
// releaseFloor, so a release numbered by a leaked key cannot freeze the
// player. An intermediate root may have expired (a player long away still
// walks through it); the last one must not: then, and after a failed fetch
// or a refused root, updates wait and the installed game starts.
// The clock is injected (seconds since 1970). One thread; the source is
// called on it.
class RootWalk {
public:
    struct Fetched {
        enum class Outcome { Found, Missing, Failed } outcome = Outcome::Failed;
        std::string body;     // Found: the file
        std::string failure;  // Failed: why, in words, with its URL
    };
    using Source = std::function<Fetched(unsigned long long version)>;
    using Clock = std::function<long long()>;

    static constexpr unsigned int kMaxFetches = 32;

    struct Result {
        TrustRoot root;               // the highest root trusted now
        bool updatesAllowed = false;  // false: use the installed game only
        std::vector<std::string> lines;  // to log, in order
        unsigned int fetches = 0;     // requests made
    };

    RootWalk(TrustRoot builtIn, std::string stateFolder, Clock clock);

    Result walk(const Source& source) const;
    // The highest kept root reached from the built-in one, without a fetch;
    // a damaged kept root ends the chain with a line saying so.
    TrustRoot kept(std::vector<std::string>& lines) const;
    // Where the kept root of that version lives.
    std::string keptPath(unsigned long long version) const;

    // Whether the file is a root that follows `trusted` (its expiry aside):
    // false, with one reason per failed check, otherwise.
    static bool follows(const TrustRoot& trusted, const std::string& file, TrustRoot& next,
                        std::vector<std::string>& reasons);

private:
    TrustRoot mBuiltIn;
    std::string mFolder;
    Clock mClock;
};
