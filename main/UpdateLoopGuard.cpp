#include "main/UpdateLoopGuard.h"

#include <chrono>
#include <fstream>
#include <vector>

#include "host/DurableFiles.h"
#include "host/FileManager.h"

namespace {

// The recorded hand-overs no older than the window and not in the future
// (a clock set back must not keep the guard closed).
std::vector<long long> recentHandOvers(const std::string& path, long long now) {
    std::vector<long long> recent;
    std::ifstream in(path);
    long long time = 0;
    while (in >> time)
        if (time <= now && now - time < UpdateLoopGuard::kWindowSeconds) recent.push_back(time);
    return recent;
}

}  // namespace

UpdateLoopGuard::UpdateLoopGuard(const std::string& appDataFolder)
    : mPath(appDataFolder + "/handovers.txt") {}

bool UpdateLoopGuard::mustNotHandOver(long long now) const {
    return recentHandOvers(mPath, now).size() >= static_cast<size_t>(kMaxHandOvers);
}

void UpdateLoopGuard::recordHandOver(long long now) {
    std::string text;
    for (long long time : recentHandOvers(mPath, now)) text += std::to_string(time) + "\n";
    text += std::to_string(now) + "\n";
    host::writeFileDurably(mPath, text);
}

void UpdateLoopGuard::recordJavaStart() {
    if (host::fileExists(mPath)) host::removeItem(mPath);
}

long long UpdateLoopGuard::currentTime() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
