// The fleet on paper: a million players start the game at realistic times
// of day; a release comes out at noon; the downloads reach a server that
// answers at most C requests a second and turns the rest away with 503 and
// Retry-After. Each player's client decides with this system's own policy
// code: its cohort and the release's phasing (PhasedRollout, drawn as
// RolloutCohort draws), the wait before a retry (BackOff, with the server's
// Retry-After read by RetryAfter) and the updater's bounded waits
// (ManifestFetchLimits). Printed per way of releasing: the peak of requests
// a second at the server, how many were turned away, and the time until
// half and 99 % of the players run the release.
//
// usage: fleet_simulation [PLAYERS] [CAPACITY] [SEED]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "config/BackOff.h"
#include "config/BusyWaitBudget.h"
#include "config/ManifestFetchLimits.h"
#include "config/PhasedRollout.h"
#include "config/RetryAfter.h"
#include "config/RolloutCohort.h"

namespace {

constexpr double kDay = 86400.0;
constexpr double kRelease = 12 * 3600.0;  // noon of day 0
constexpr int kDays = 12;
// What the busy server sends.
const char kRetryAfter[] = "20";
// Today's client: three tries of a download, one after the other.
constexpr int kPlainTries = 3;

struct Scenario {
    const char* name;
    bool policy;               // back-off, jitter and Retry-After; else retries at once
    unsigned long long days;   // phased over this many days; 0: offered at once
};

struct Player {
    double cohort = 0;
    double updatedAt = -1;  // when it first ran the release
};

// One request of a download by an updater run.
struct Request {
    double time;
    unsigned int player;
    unsigned int number;  // 1 for the run's first request
    BusyWaitBudget busyBudget = BusyWaitBudget::updater();  // what this run may still wait
    bool operator>(const Request& other) const { return time > other.time; }
};

struct Result {
    unsigned long long peakRequests = 0;
    unsigned long long refused = 0;
    unsigned long long requests = 0;
    double half = -1, most = -1;  // hours after the release
};

// One day's start times of a player: one to three starts, most in the
// evening, some in the afternoon, a few at any hour.
void startsOfDay(std::mt19937_64& random, std::vector<double>& starts) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> evening(19.5, 2.0), afternoon(14.0, 3.0);
    double draw = unit(random);
    int count = draw < 0.5 ? 1 : draw < 0.85 ? 2 : 3;
    starts.clear();
    for (int i = 0; i < count; ++i) {
        double kind = unit(random);
        double hour = kind < 0.65 ? evening(random) : kind < 0.95 ? afternoon(random) : 24.0 * unit(random);
        hour = std::fmod(std::fmod(hour, 24.0) + 24.0, 24.0);
        starts.push_back(hour * 3600.0);
    }
}

Result simulate(const Scenario& scenario, unsigned int players, unsigned long long capacity, unsigned long long seed) {
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<unsigned long> group(0, RolloutCohort::kGroups - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Player> fleet(players);
    for (Player& p : fleet) p.cohort = static_cast<double>(group(random)) / RolloutCohort::kGroups;

    std::optional<PhasedRollout::Phasing> phasing;
    if (scenario.days > 0) phasing = PhasedRollout::Phasing{static_cast<long long>(kRelease), scenario.days, 8};
    const ManifestFetchLimits limits = ManifestFetchLimits::updater(true);
    const long long retryAfter = *RetryAfter::seconds(kRetryAfter, std::chrono::system_clock::now());

    const size_t seconds = static_cast<size_t>(kDays * kDay) + 1;
    std::vector<unsigned int> arrivals(seconds, 0), admitted(seconds, 0);
    Result result;

    std::vector<double> starts;
    for (int day = 0; day < kDays; ++day) {
        // The day's launcher starts, in order of time.
        std::vector<std::pair<double, unsigned int>> day_starts;
        for (unsigned int i = 0; i < players; ++i) {
            startsOfDay(random, starts);
            if (fleet[i].updatedAt >= 0) continue;
            for (double s : starts) {
                double t = day * kDay + s;
                if (t >= kRelease) day_starts.emplace_back(t, i);
            }
        }
        std::sort(day_starts.begin(), day_starts.end());
        std::priority_queue<Request, std::vector<Request>, std::greater<Request>> retries;
        size_t next = 0;
        while (next < day_starts.size() || !retries.empty()) {
            Request request;
            if (!retries.empty() && (next >= day_starts.size() || retries.top().time <= day_starts[next].first)) {
                request = retries.top();
                retries.pop();
            } else {
                const auto [time, who] = day_starts[next++];
                Player& p = fleet[who];
                if (p.updatedAt >= 0) continue;
                // The launcher's check: the manifest comes from the cache;
                // a phased release may not be offered to this one yet.
                if (PhasedRollout::heldBackUntil(phasing, p.cohort, static_cast<long long>(time), true)) continue;
                request = {time, who, 1, BusyWaitBudget(limits)};
            }
            Player& p = fleet[request.player];
            if (p.updatedAt >= 0) continue;
            const size_t second = std::min(seconds - 1, static_cast<size_t>(request.time));
            ++arrivals[second];
            ++result.requests;
            if (admitted[second] < capacity) {
                ++admitted[second];
                p.updatedAt = request.time;
                continue;
            }
            ++result.refused;
            if (!scenario.policy) {
                // Today: the next try at once, three in all, then the
                // installed game until the next start.
                if (request.number < kPlainTries)
                    retries.push({request.time + 0.05, request.player, request.number + 1, request.busyBudget});
                continue;
            }
            const long long waitMs = BackOff::wait(BackOff::updater(), request.number, unit(random),
                                                   std::chrono::seconds(retryAfter))
                                         .count();
            if (static_cast<int>(request.number) >= limits.busyTries ||
                !request.busyBudget.take(std::chrono::milliseconds(waitMs)))
                continue;  // beyond the updater's waits: the next start tries again
            retries.push({request.time + waitMs / 1000.0, request.player, request.number + 1, request.busyBudget});
        }
    }

    result.peakRequests = *std::max_element(arrivals.begin(), arrivals.end());
    std::vector<double> times;
    for (const Player& p : fleet)
        if (p.updatedAt >= 0) times.push_back((p.updatedAt - kRelease) / 3600.0);
    std::sort(times.begin(), times.end());
    auto quantile = [&](double share) {
        size_t needed = static_cast<size_t>(std::ceil(share * players));
        return needed <= times.size() && needed > 0 ? times[needed - 1] : -1.0;
    };
    result.half = quantile(0.5);
    result.most = quantile(0.99);
    return result;
}

std::string hours(double value) {
    if (value < 0) return "not within " + std::to_string(kDays) + " days";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f h (%.2f d)", value, value / 24.0);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned int players = argc > 1 ? static_cast<unsigned int>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    const unsigned long long capacity = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 30;
    const unsigned long long seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    std::printf("fleet: %u players, 1 to 3 starts a day (most in the evening), one time zone; release at noon\n",
                players);
    std::printf("server: at most %llu download requests a second, the rest 503 with Retry-After: %s\n",
                capacity, kRetryAfter);
    const Scenario scenarios[] = {
        {"all at once, retries at once (before)", false, 0},
        {"all at once, back-off with jitter", true, 0},
        {"rollout over 1 day", true, 1},
        {"rollout over 3 days", true, 3},
        {"rollout over 7 days", true, 7},
    };
    std::printf("%-40s %12s %12s %12s %22s %22s\n", "release", "peak req/s", "503s", "requests", "50 % run it after",
                "99 % run it after");
    for (const Scenario& scenario : scenarios) {
        Result r = simulate(scenario, players, capacity, seed);
        std::printf("%-40s %12llu %12llu %12llu %22s %22s%s\n", scenario.name, r.peakRequests, r.refused, r.requests,
                    hours(r.half).c_str(), hours(r.most).c_str(),
                    r.peakRequests <= capacity ? "  (peak within capacity)" : "");
    }
    return 0;
}
