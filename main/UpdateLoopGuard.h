#pragma once

#include <string>

// Keeps an update that never succeeds from handing over to the updater
// forever: the launcher records each hand-over (seconds since the epoch, one
// line each) in "handovers.txt" in the application-data folder, and forgets
// them when it starts the Java launcher. Reading a missing or damaged file
// counts no hand-overs; failing writes are ignored. One thread.
class UpdateLoopGuard {
public:
    static constexpr int kMaxHandOvers = 3;
    static constexpr long long kWindowSeconds = 10 * 60;

    explicit UpdateLoopGuard(const std::string& appDataFolder);

    // kMaxHandOvers hand-overs recorded within the last kWindowSeconds.
    bool mustNotHandOver(long long now) const;
    void recordHandOver(long long now);
    void recordJavaStart();

    // Seconds since the epoch.
    static long long currentTime();

private:
    std::string mPath;
};
