#pragma once

#include <string>
#include <vector>

class LogFile;

// Keeps an update that never succeeds from handing over to the updater
// forever: the launcher records each hand-over (seconds since the epoch, one
// line each) in "handovers.txt" in the application-data folder, and forgets
// them when it starts the Java launcher. Reading a missing or damaged file
// counts no hand-overs; so does one that is a link, FIFO or device (never
// followed or opened; said once in the log when given, which must outlive
// the guard). Failing writes are ignored. One thread.
class UpdateLoopGuard {
public:
    static constexpr int kMaxHandOvers = 3;
    static constexpr long long kWindowSeconds = 10 * 60;

    explicit UpdateLoopGuard(const std::string& appDataFolder, LogFile* log = nullptr);

    // kMaxHandOvers hand-overs recorded within the last kWindowSeconds.
    bool mustNotHandOver(long long now) const;
    void recordHandOver(long long now);
    void recordJavaStart();

    // Seconds since the epoch.
    static long long currentTime();

private:
    std::vector<long long> recentHandOvers(long long now) const;

    std::string mPath;
    LogFile* mLog;
    mutable bool mProblemLogged = false;
};
