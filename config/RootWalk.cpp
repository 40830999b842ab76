/*
 * Moves trust forward one version at a time, from the built-in root through the kept files to
 * roots from the source. walk() takes its starting point from kept(), and both pass each candidate
 * through follows(), so a file on disk meets the same checks as a fetched one. The kept roots and
 * the ReleaseState record share mFolder, and the order of their writes matters when release keys
 * change. Problems become lines in the result, and updatesAllowed stays false on every return of
 * walk() but the last.
 */
#include "config/RootWalk.h"

#include <utility>

#include "config/ReleaseState.h"
#include "host/DurableFiles.h"
#include "host/Ed25519Verifier.h"
#include "host/SafeFile.h"

namespace {

std::string joined(const std::vector<std::string>& reasons) {
    std::string text;
    for (const std::string& reason : reasons) text += (text.empty() ? "" : "; ") + reason;
    return text;
}

}  // namespace

RootWalk::RootWalk(TrustRoot builtIn, std::string stateFolder, Clock clock)
    : mBuiltIn(std::move(builtIn)), mFolder(std::move(stateFolder)), mClock(std::move(clock)) {}

std::string RootWalk::keptPath(unsigned long long version) const {
    return mFolder + "/root." + std::to_string(version) + ".json";
}

bool RootWalk::follows(const TrustRoot& trusted, const std::string& file, TrustRoot& next,
                       std::vector<std::string>& reasons) {
    // Must start empty: whether anything was added decides the outcome at the end. next is written
    // on success alone, so a caller's root survives a refusal.
    reasons.clear();
    std::vector<TrustRoot::Signature> signatures;
    std::string problem;
    TrustRoot candidate;
    if (!TrustRoot::read(file, candidate, signatures, problem)) {
        reasons.push_back("it is no root: " + problem);
        return false;
    }
    // The checks go on after a wrong version, to report further reasons too. With version 3
    // trusted, a file of version 5 gives "it is version 5, not 4".
    if (candidate.version != trusted.version + 1)
        reasons.push_back("it is version " + std::to_string(candidate.version) + ", not " +
                          std::to_string(trusted.version + 1));
    bool unavailable = false;
    // Counted against the keys already trusted: a new root cannot vouch for itself with keys it
    // brings along.
    const size_t byOld = candidate.signersAmong(signatures, trusted.rootKeys, unavailable);
    // Without a working verifier the count would be too low and wrongly blame the signatures, so
    // this ends the check with its own reason.
    if (unavailable) {
        reasons.push_back("signatures cannot be checked here (" + host::Ed25519Verifier::unavailableReason() + ")");
        return false;
    }
    if (byOld < trusted.rootThreshold)
        reasons.push_back("it is signed by " + std::to_string(byOld) + " of the root keys of version " +
                          std::to_string(trusted.version) + ", " + std::to_string(trusted.rootThreshold) +
                          " needed");
    // The version after this one will need signatures by these keys, so enough of their holders
    // must show now that they can sign.
    const size_t byOwn = candidate.signersAmong(signatures, candidate.rootKeys, unavailable);
    if (byOwn < candidate.rootThreshold)
        reasons.push_back("it is signed by " + std::to_string(byOwn) + " of its own root keys, " +
                          std::to_string(candidate.rootThreshold) + " needed");
    if (!reasons.empty()) return false;
    next = candidate;
    return true;
}

TrustRoot RootWalk::kept(std::vector<std::string>& lines) const {
    TrustRoot trusted = mBuiltIn;
    for (;;) {
        const std::string path = keptPath(trusted.version + 1);
        std::string file, error;
        const host::SafeFile::Status status = host::readSafeFile(path, TrustRoot::kMaxFileBytes, file, &error);
        // The usual end of the chain, so no line is logged.
        if (status == host::SafeFile::Status::Missing) return trusted;
        std::vector<std::string> reasons;
        TrustRoot next;
        if (status != host::SafeFile::Status::Ok) {
            reasons.push_back(std::string("it is ") + host::describe(status));
        } else if (follows(trusted, file, next, reasons)) {
            trusted = next;
            continue;
        }
        // Later files are not tried, as each is judged by the one before it. If roots 2 to 4 are
        // kept and 3 is damaged, this returns 2, and walk() asks the source for 3 and then 4.
        lines.push_back("Kept root " + path + " is not used (" + joined(reasons) + "): it is fetched again");
        return trusted;
    }
}

RootWalk::Result RootWalk::walk(const Source& source) const {
    Result result;
    result.root = kept(result.lines);
    bool ended = false;
    while (!ended && result.fetches < kMaxFetches) {
        const unsigned long long version = result.root.version + 1;
        // Counted before the answer is known, so the missing version counts too: from root 1 with
        // 2 and 3 served, the walk makes 3 fetches.
        ++result.fetches;
        const Fetched fetched = source(version);
        if (fetched.outcome == Fetched::Outcome::Missing) {
            ended = true;
            break;
        }
        // Roots accepted earlier in this walk stay in the result and on disk, but updates remain
        // off.
        if (fetched.outcome == Fetched::Outcome::Failed) {
            result.lines.push_back("Root fetch failed: " + fetched.failure + "; no update before the next start");
            return result;
        }
        TrustRoot next;
        std::vector<std::string> reasons;
        if (!follows(result.root, fetched.body, next, reasons)) {
            result.lines.push_back("Root " + std::to_string(version) + " refused: " + joined(reasons) +
                                   "; no update before the next start");
            return result;
        }
        // result.root is still the previous version here; it moves on at the end of the loop,
        // after this comparison.
        if (!next.sameReleaseKeys(result.root)) {
            // Before the root is kept: a crash in between fetches it again.
            if (!ReleaseState(mFolder).resetTo(next.releaseFloor))
                result.lines.push_back("Could not put the accepted release back to " +
                                       std::to_string(next.releaseFloor));
            else
                result.lines.push_back("Root " + std::to_string(version) +
                                       " changes the release keys: accepted releases start again from release " +
                                       std::to_string(next.releaseFloor));
        }
        // The body is stored byte for byte, so follows() can check it again at the next start. If
        // the write fails, the root still counts for this run.
        if (!host::writeFileDurably(keptPath(version), fetched.body))
            result.lines.push_back("Could not keep root " + std::to_string(version) + " in " + keptPath(version));
        result.lines.push_back("Root " + std::to_string(version) + " accepted: " +
                               std::to_string(next.releaseKeys.size()) + " release keys, " +
                               std::to_string(next.releaseThreshold) + " needed, expires " + next.expiresText());
        result.root = next;
    }
    // True when the last permitted fetch brought an accepted root. The walk then still goes on to
    // the expiry check and may allow updates.
    if (!ended)
        result.lines.push_back("Walked " + std::to_string(kMaxFetches) + " roots in this start, up to root " +
                               std::to_string(result.root.version) + ": the next start goes on");
    // Tested even if nothing new was fetched, so a built-in or kept root can be found expired
    // here.
    if (result.root.expiredAt(mClock())) {
        result.lines.push_back("Root " + std::to_string(result.root.version) + " expired at " +
                               result.root.expiresText() +
                               ": no update until a newer root is served; the installed game starts");
        return result;
    }
    result.updatesAllowed = true;
    return result;
}
