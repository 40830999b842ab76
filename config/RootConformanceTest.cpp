// The trust decisions of a player, case by case: a chain of roots served
// (and kept from earlier starts), a manifest with its signatures, a clock;
// whether the player acts on the manifest, the root it trusts after the
// walk and what the accepted-release record holds. Over the real verifier
// (RootWalk, ManifestTrust) and real Ed25519 keys, with a fake clock.
#include "config/RootWalk.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/ManifestTrust.h"
#include "config/ReleaseState.h"
#include "host/DurableFiles.h"
#include "testing/FakeClock.h"
#include "testing/RootBuilders.h"
#include "testing/TempDir.h"
#include "testing/TestSigningKey.h"

namespace {

using testing_support::FakeClock;
using testing_support::Signers;
using testing_support::TempDir;
using testing_support::TestSigningKey;

const long long kNow = 1797811200;  // 2026-12-21T00:00:00Z
const long long kDay = 86400;
// As a record this outranks any ordinary release, as if a leaked key had signed a huge version. A
// release 11 then counts as older until a root's floor brings the record down.
constexpr unsigned long long kFrozen = 9223372036854775807ULL;  // 2^63 - 1

// Keys 0 and 1 are the built-in primary and backup; 2 to 7 are new keys.
const TestSigningKey& key(int index) {
    // Made once, at the first call, and shared by all tests, so an index means the same key
    // everywhere. The index is not checked and must lie in 0 to 7.
    static const TestSigningKey keys[8];
    return keys[index];
}

// Repeated indexes stay in the list, so {0, 2, 2} really signs twice with key 2. The pointers stay
// good because the keys live to the end of the run.
Signers keysOf(const std::vector<int>& indexes) {
    Signers list;
    for (int index : indexes) list.push_back(&key(index));
    return list;
}

// How a served root file differs from an honest one.
enum class Damage {
    None,
    StaleSignatures,  // its signatures are those of an earlier draft (another expiry)
    Huge,             // padded past 512 KiB
    NotJson,
    UnknownMember,    // a member the form does not have
};

// The table fills this struct by position, so a new field belongs at the end, with a default; one
// put between would shift the values of the rows.
struct RootPlan {
    unsigned long long version;
    // Counted from kNow, not from a clock that a test has moved on: 0 expires at kNow itself, a
    // negative number before it.
    long long expiresInDays;
    std::vector<int> rootKeys;
    unsigned int rootThreshold;
    std::vector<int> releaseKeys;
    unsigned int releaseThreshold;
    std::vector<int> signers;
    unsigned long long releaseFloor = 0;
    unsigned long long servedAs = 0;  // the version whose name it is served by; 0: its own
    Damage damage = Damage::None;
};

struct ManifestPlan {
    unsigned long long version = 5;
    long long expiresInDays = 30;
    std::vector<int> signers = {0};
};

// Also filled by position. The fields with defaults come last, so that a short row can leave them
// out.
struct Case {
    const char* what;
    std::vector<RootPlan> served;
    ManifestPlan manifest;
    bool acted;
    unsigned long long trustedRoot;
    // In rising order of version: damageKept cuts the last entry and takes it for the highest.
    std::vector<RootPlan> kept = {};           // kept by earlier starts
    std::optional<unsigned long long> recordBefore = std::nullopt;
    // Without a value the record is not compared.
    std::optional<unsigned long long> recordAfter = std::nullopt;
    unsigned long long failsAt = 0;            // the fetch of this version fails in transport
    bool damageKept = false;                   // the highest kept root is cut short
};

// Builds and signs an honest file first and then spoils the finished text, so each kind of damage
// differs from a good root in one way.
std::string rootFile(const RootPlan& plan) {
    TrustRoot root = testing_support::makeRoot(plan.version, kNow + plan.expiresInDays * kDay,
                                               keysOf(plan.rootKeys), plan.rootThreshold,
                                               keysOf(plan.releaseKeys), plan.releaseThreshold, plan.releaseFloor);
    std::string file = testing_support::signRoot(root, keysOf(plan.signers));
    switch (plan.damage) {
        case Damage::None:
            break;
        case Damage::StaleSignatures: {
            // The draft expires seven days earlier and has the same signers. Its signatures
            // replace those of the real file from the word "signatures" on, so they are well
            // formed and by the right keys, but made over other content.
            TrustRoot draft = root;
            draft.expires -= 7 * kDay;
            std::string stale = testing_support::signRoot(draft, keysOf(plan.signers));
            file = file.substr(0, file.find("\"signatures\"")) + stale.substr(stale.find("\"signatures\""));
            break;
        }
        case Damage::Huge:
            // Puts the blanks before the closing brace, so the file stays valid JSON with its
            // signatures untouched and only its size can be the reason to refuse it. This relies
            // on the file ending in a brace and a line feed.
            file = file.substr(0, file.size() - 2) + std::string(TrustRoot::kMaxFileBytes, ' ') + "}\n";
            break;
        case Damage::NotJson:
            file = file.substr(0, file.size() / 2);
            break;
        case Damage::UnknownMember:
            // Goes in after signing and leaves the text well-formed JSON.
            file.insert(file.find("\"type\""), "\"mirrors\":[],");
            break;
    }
    return file;
}

struct Outcome {
    bool acted = false;
    unsigned long long trustedRoot = 0;
    unsigned long long record = 0;
    std::vector<std::string> lines;
};

// Plays one start of a player: lay out what earlier starts left in the folder, walk the roots,
// then judge the manifest with the root the walk ended at. The walk, ManifestTrust and
// ReleaseState all use the same folder, so a release floor that the walk applies is what the
// manifest is then measured against.
Outcome play(const Case& c, const TempDir& dir, const FakeClock& clock) {
    std::map<unsigned long long, std::string> served;
    // The key is the version that will be asked for, which servedAs can make differ from the one
    // inside the file: root 4 served as 3 answers the request for 3.
    for (const RootPlan& plan : c.served) served[plan.servedAs != 0 ? plan.servedAs : plan.version] = rootFile(plan);
    RootWalk walk(TrustRoot::builtIn(testing_support::publicKeys(keysOf({0, 1}))), dir.path(), clock.function());
    // Written straight to their places and not through a walk, so the walk meets them as files
    // that were there before it.
    for (const RootPlan& plan : c.kept) host::writeFileDurably(walk.keptPath(plan.version), rootFile(plan));
    if (c.damageKept && !c.kept.empty()) {
        const std::string file = rootFile(c.kept.back());
        // Overwrites the whole copy with one that lacks its last 40 characters and so breaks off
        // before its end.
        host::writeFileDurably(walk.keptPath(c.kept.back().version), file.substr(0, file.size() - 40));
    }
    // Has to come before the walk, which may lower the record to a root's floor; set afterwards,
    // it would undo that.
    if (c.recordBefore) ReleaseState(dir.path()).resetTo(*c.recordBefore);

    // Stands in for the server and gives three kinds of answer: a failure in transport, a root
    // that is not there, which ends the chain normally, and a root with its body.
    RootWalk::Result walked = walk.walk([&](unsigned long long version) {
        RootWalk::Fetched fetched;
        if (version == c.failsAt) {
            fetched.failure = "root " + std::to_string(version) + ": timed out";
            return fetched;
        }
        auto found = served.find(version);
        fetched.outcome = found == served.end() ? RootWalk::Fetched::Outcome::Missing : RootWalk::Fetched::Outcome::Found;
        if (found != served.end()) fetched.body = found->second;
        return fetched;
    });
    Outcome outcome;
    outcome.lines = walked.lines;
    outcome.trustedRoot = walked.root.version;
    // When the walk forbids updates the manifest is not judged at all: acted stays false and the
    // log ends with the walk's own lines.
    if (walked.updatesAllowed) {
        const std::string manifest =
            testing_support::releaseManifest(c.manifest.version, kNow + c.manifest.expiresInDays * kDay);
        ManifestTrust trust = ManifestTrust::ofRoot(walked.root, dir.path());
        ManifestTrust::Verdict verdict =
            trust.judge(manifest, testing_support::signManifest(manifest, keysOf(c.manifest.signers)), "",
                        std::chrono::system_clock::time_point(std::chrono::seconds(clock.now())));
        outcome.lines.push_back(verdict.line);
        // A refused verdict never reaches remember, and an accepted one counts as acted on only
        // when its version could be recorded.
        outcome.acted = verdict.accepted && trust.remember(verdict);
    }
    // Read last, so it shows the effect of both the floor and remember. It is 0 when nothing was
    // recorded.
    ReleaseState(dir.path()).highestAccepted(outcome.record);
    return outcome;
}

// Root 2 as publishers make it after primary key 0 leaked: signed by the
// backup (old) and the new keys 2 and 3, which hold both roles.
RootPlan rotated(std::vector<int> signers = {1, 2, 3}) {
    // Key 0 loses both roles. Roots now need two of keys 1, 2 and 3, releases two of 2, 3 and 4.
    // Key 1 speaks for the old root, and together the default signers also meet the new threshold.
    return {2, 365, {1, 2, 3}, 2, {2, 3, 4}, 2, signers, 0};
}

const std::vector<Case>& cases() {
    // A new root needs enough distinct signers by the rules of the root before it and by its own.
    // With signers {0, 2}, key 0 satisfies root 1, but key 2 is one of the two that root 2 needs,
    // so root 1 stays. A served root that is refused also stops the update, even for a manifest
    // signed by key 0; a root that is merely absent does not. A floor counts when the release keys
    // change: a record of 2^63 - 1 drops to 10, release 11 passes and 9 does not.
    static const std::vector<Case> table = {
        // Today's releases.
        {"no root served: the built-in keys sign alone", {}, {5, 30, {0}}, true, 1},
        {"no root served: the backup key signs alone", {}, {5, 30, {1}}, true, 1},
        {"no root served: a stranger's key", {}, {5, 30, {5}}, false, 1},
        // Root rotation.
        {"rotation signed by the old and the new keys", {rotated()}, {5, 30, {2, 3}}, true, 2},
        {"rotation signed only by the old keys", {rotated({0, 1})}, {5, 30, {2, 3}}, false, 1},
        {"rotation signed only by the new keys", {rotated({2, 3})}, {5, 30, {2, 3}}, false, 1},
        {"rotation signed by one new key of the two needed", {rotated({0, 2})}, {5, 30, {2, 3}}, false, 1},
        {"rotation signed twice by one new key", {rotated({0, 2, 2})}, {5, 30, {2, 3}}, false, 1},
        {"root threshold raised to 3 and met", {{2, 365, {2, 3, 4}, 3, {2, 3}, 1, {0, 2, 3, 4}}}, {5, 30, {3}}, true, 2},
        {"root threshold raised to 3, two signed", {{2, 365, {2, 3, 4}, 3, {2, 3}, 1, {0, 2, 3}}}, {5, 30, {3}}, false, 1},
        {"root threshold lowered: 2 of the old keys signed",
         {rotated(), {3, 365, {5}, 1, {5}, 1, {2, 3, 5}}}, {5, 30, {5}}, true, 3},
        {"root threshold lowered: 1 of the old 2 signed",
         {rotated(), {3, 365, {5}, 1, {5}, 1, {2, 5}}}, {5, 30, {5}}, false, 2},
        {"a release-only key signs a root", {rotated(), {3, 365, {4}, 1, {4}, 1, {4}}}, {5, 30, {2, 3}}, false, 2},
        {"keys shared between roles", {{2, 365, {2}, 1, {2}, 1, {0, 2}}}, {5, 30, {2}}, true, 2},
        {"a chain of three rotations", {rotated(), {3, 365, {2, 3, 5}, 2, {5, 6}, 1, {2, 3, 5}},
          {4, 365, {5, 6}, 1, {6}, 1, {3, 5, 6}}}, {5, 30, {6}}, true, 4},
        // Versions out of order.
        {"a skipped version (4 served as 3)", {rotated(), {4, 365, {2, 3}, 1, {2}, 1, {2, 3}, 0, 3}},
         {5, 30, {2, 3}}, false, 2},
        {"a repeated version (2 served as 3)", {rotated(), {2, 365, {2, 3}, 1, {2}, 1, {2, 3}, 0, 3}},
         {5, 30, {2, 3}}, false, 2},
        {"a fast-forward to 9 served as 2", {{9, 365, {2}, 1, {2}, 1, {0, 2}, 0, 2}}, {5, 30, {2}}, false, 1},
        {"a version after a gap is never reached", {{3, 365, {2}, 1, {2}, 1, {0, 2}}}, {5, 30, {0}}, true, 1},
        {"a kept root is never rolled back by an older chain", {rotated()}, {5, 30, {0}}, false, 3,
         {rotated(), {3, 365, {5}, 1, {5}, 1, {2, 3, 5}}}},
        {"a kept root goes on from where it is", {{4, 365, {6}, 1, {6}, 1, {5, 6}}}, {5, 30, {6}}, true, 4,
         {rotated(), {3, 365, {5}, 1, {5}, 1, {2, 3, 5}}}},
        {"a damaged kept root is fetched again", {rotated()}, {5, 30, {2, 3}}, true, 2, {rotated()},
         std::nullopt, std::nullopt, 0, true},
        // Expiry.
        {"an expired intermediate root is walked through",
         {{2, -10, {2, 3}, 1, {2}, 1, {0, 2}}, {3, 365, {5}, 1, {5}, 1, {2, 5}}}, {5, 30, {5}}, true, 3},
        {"the last root has expired: no update", {{2, -10, {2}, 1, {2}, 1, {0, 2}}}, {5, 30, {2}}, false, 2},
        {"a root expiring now counts as expired", {{2, 0, {2}, 1, {2}, 1, {0, 2}}}, {5, 30, {2}}, false, 2},
        {"an expired manifest", {rotated()}, {5, -1, {2, 3}}, false, 2},
        // Revocation and thresholds of releases.
        {"a release signed by the revoked key", {rotated()}, {5, 30, {0}}, false, 2},
        {"a release signed by the revoked key and one new key", {rotated()}, {5, 30, {0, 2}}, false, 2},
        {"a release signed by 2 of 3 release keys", {rotated()}, {5, 30, {3, 4}}, true, 2},
        {"a release signed twice by one release key", {rotated()}, {5, 30, {2, 2}}, false, 2},
        {"a release signed by a root-only key and a release key", {rotated()}, {5, 30, {1, 2}}, false, 2},
        {"one release's manifest with the next root's keys", {rotated()}, {5, 30, {5, 6}}, false, 2},
        {"a release of the new keys before their root is served", {}, {5, 30, {2, 3}}, false, 1},
        // Rollback of releases and the freeze.
        {"a release older than the one accepted", {}, {5, 30, {2, 3}}, false, 2, {rotated()}, 7, 7},
        {"frozen by a leaked key, recovered by new release keys", {{2, 365, {1, 2}, 1, {2, 3}, 1, {1, 2}, 10}},
         {11, 30, {2}}, true, 2, {}, kFrozen, 11},
        {"the floor resets the record, a release below it stays refused",
         {{2, 365, {1, 2}, 1, {2, 3}, 1, {1, 2}, 10}}, {9, 30, {2}}, false, 2, {}, kFrozen, 10},
        {"frozen, and the root keeps the release keys: still frozen",
         {{2, 365, {2}, 1, {0, 1}, 1, {0, 2}, 10}}, {11, 30, {1}}, false, 2, {}, kFrozen, kFrozen},
        {"a kept root's floor is applied once, not at every start", {}, {8, 30, {2}}, false, 2,
         {{2, 365, {1, 2}, 1, {2, 3}, 1, {1, 2}, 3}}, 9, 9},
        // Hostile and broken answers.
        {"a root with stale signatures from a cache", {{2, 365, {2}, 1, {2}, 1, {0, 2}, 0, 0, Damage::StaleSignatures}},
         {5, 30, {0}}, false, 1},
        {"a root past 512 KiB", {{2, 365, {2}, 1, {2}, 1, {0, 2}, 0, 0, Damage::Huge}}, {5, 30, {0}}, false, 1},
        {"a root that is no JSON", {{2, 365, {2}, 1, {2}, 1, {0, 2}, 0, 0, Damage::NotJson}}, {5, 30, {0}}, false, 1},
        {"a root with a member of no meaning", {{2, 365, {2}, 1, {2}, 1, {0, 2}, 0, 0, Damage::UnknownMember}},
         {5, 30, {0}}, false, 1},
        {"the fetch of the next root fails", {rotated()}, {5, 30, {0}}, false, 1, {}, std::nullopt, std::nullopt, 2},
        {"the fetch of the root after the next fails", {rotated()}, {5, 30, {2, 3}}, false, 2, {}, std::nullopt,
         std::nullopt, 3},
    };
    return table;
}

TEST(RootConformanceTest, EveryCaseIsDecidedAsStated) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder and clock, so no kept root or record reaches the next one.
        TempDir dir;
        FakeClock clock(kNow);
        Outcome outcome = play(c, dir, clock);
        // The lines of the walk and the verdict go into the failure message, since they tell which
        // check decided the case.
        std::string log;
        for (const std::string& line : outcome.lines) log += "\n  " + line;
        EXPECT_EQ(c.acted, outcome.acted) << log;
        EXPECT_EQ(c.trustedRoot, outcome.trustedRoot) << log;
        // Rows that state no record skip this, so a new row about versions or floors should give
        // one.
        if (c.recordAfter) {
            EXPECT_EQ(*c.recordAfter, outcome.record) << log;
        }
    }
}

// A chain longer than one start may walk: 32 roots a start, the rest at the
// next one, each start's work bounded.
TEST(RootConformanceTest, ALongChainIsWalked32RootsAStart) {
    TempDir dir;
    FakeClock clock(kNow);
    std::map<unsigned long long, std::string> served;
    // Root 2 brings in key 2, so it needs key 0 for the old root as well as its own. From root 3
    // on key 2 is both the old and the new key and signs alone.
    served[2] = rootFile({2, 365, {2}, 1, {2}, 1, {0, 2}});
    for (unsigned long long v = 3; v <= 41; ++v) served[v] = rootFile({v, 365, {2}, 1, {2}, 1, {2}});
    // Counts the requests, which shows the bound on a start's work and not just where the walk
    // ends.
    unsigned int asked = 0;
    auto source = [&](unsigned long long version) {
        ++asked;
        RootWalk::Fetched fetched;
        auto found = served.find(version);
        fetched.outcome = found == served.end() ? RootWalk::Fetched::Outcome::Missing : RootWalk::Fetched::Outcome::Found;
        if (found != served.end()) fetched.body = found->second;
        return fetched;
    };
    RootWalk walk(TrustRoot::builtIn(testing_support::publicKeys(keysOf({0, 1}))), dir.path(), clock.function());
    RootWalk::Result first = walk.walk(source);
    // Stopping at the limit is no failure: root 33 is valid, so updates go on although newer roots
    // exist.
    EXPECT_TRUE(first.updatesAllowed);
    // The built-in root is 1, and 32 steps lead to 33.
    EXPECT_EQ(33u, first.root.version);
    // All 32 requests brought a root, 2 to 33; the walk does not ask for 34 once it has reached
    // the limit.
    EXPECT_EQ(32u, asked);
    asked = 0;
    // Goes on from the root kept in the folder. Starting again from root 1 would end at 33 once
    // more.
    RootWalk::Result second = walk.walk(source);
    EXPECT_EQ(41u, second.root.version);
    EXPECT_EQ(9u, asked);  // 34 to 41, and the 404 of 42
}

// A player away for a year: the root he kept expired meanwhile; the next
// start walks on when a newer root is served, and stops updates when not.
TEST(RootConformanceTest, AnExpiredKeptRootStopsUpdatesUntilANewerOneIsServed) {
    TempDir dir;
    FakeClock clock(kNow);
    // Lasts 30 days from kNow, so it is valid for the first walk and long expired after the clock
    // moves by a year.
    const std::string root2 = rootFile({2, 30, {2}, 1, {2}, 1, {0, 2}});
    std::map<unsigned long long, std::string> served{{2, root2}};
    auto source = [&](unsigned long long version) {
        RootWalk::Fetched fetched;
        auto found = served.find(version);
        fetched.outcome = found == served.end() ? RootWalk::Fetched::Outcome::Missing : RootWalk::Fetched::Outcome::Found;
        if (found != served.end()) fetched.body = found->second;
        return fetched;
    };
    RootWalk walk(TrustRoot::builtIn(testing_support::publicKeys(keysOf({0, 1}))), dir.path(), clock.function());
    // Must come before the clock moves: this walk takes root 2 while it is valid and keeps it.
    EXPECT_TRUE(walk.walk(source).updatesAllowed);
    clock.advance(365 * kDay);
    // Root 2 is still the newest one served, so the walk finds no successor and ends at an expired
    // root.
    RootWalk::Result expired = walk.walk(source);
    EXPECT_FALSE(expired.updatesAllowed);
    ASSERT_FALSE(expired.lines.empty());
    // The whole line is compared, with the time written by formatUtcTime, so a change of the
    // wording has to be made here too.
    EXPECT_EQ("Root 2 expired at " + ManifestTrust::formatUtcTime(kNow + 30 * kDay) +
                  ": no update until a newer root is served; the installed game starts",
              expired.lines.back());
    // Made a year later, still signed by the key of root 2.
    RootPlan next{3, 365 + 365, {2}, 1, {2}, 1, {2}};
    // Its 730 days count from kNow, which leaves 365 after the clock's advance; with 365 it would
    // expire at this very moment and count as expired.
    served[3] = rootFile(next);
    RootWalk::Result recovered = walk.walk(source);
    // Root 2 may still vouch for its successor after it has expired; only the expiry of the last
    // root reached decides whether updates are allowed.
    EXPECT_TRUE(recovered.updatesAllowed);
    EXPECT_EQ(3u, recovered.root.version);
}

}  // namespace
