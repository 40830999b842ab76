/*
 * Keeps the times of recent hand-overs in a small text file that is read afresh for each question,
 * so the count outlives the process. Asking and recording share one filtered read. Recording
 * rewrites the file with the times that passed the filter plus the new one, so stale entries drop
 * out without a separate clean-up.
 */
#include "main/UpdateLoopGuard.h"

#include <chrono>
#include <sstream>
#include <vector>

#include "host/DurableFiles.h"
#include "host/FileManager.h"
#include "host/SafeFile.h"
#include "util/LogFile.h"

namespace {

// Far more than the few lines the guard keeps; a larger file is damaged.
constexpr size_t kRecordBytes = 4096;

}  // namespace

UpdateLoopGuard::UpdateLoopGuard(const std::string& appDataFolder, LogFile* log)
    : mPath(appDataFolder + "/handovers.txt"), mLog(log) {}

std::vector<long long> UpdateLoopGuard::recentHandOvers(long long now) const {
    std::vector<long long> recent;
    std::string text;
    const host::SafeFile::Status status = host::readSafeFile(mPath, kRecordBytes, text);
    if (status != host::SafeFile::Status::Ok) {
        // A missing file is the normal state and stays silent. The flag is mutable so that this
        // const read can limit the line to one per guard.
        if (status != host::SafeFile::Status::Missing && mLog != nullptr && !mProblemLogged) {
            *mLog << "Ignored " << mPath << ": it is " << host::describe(status) << std::endl;
            mProblemLogged = true;
        }
        return recent;
    }
    // A clock set back must not keep the guard closed: times in the future
    // count no more than old ones.
    std::istringstream in(text);
    long long time = 0;
    // Reading stops at the first token that is no number or does not fit, keeping the times before
    // it. With now = 1000, 401 to 1000 count and 400 does not.
    while (in >> time)
        if (time <= now && time > now - kWindowSeconds) recent.push_back(time);
    return recent;
}

bool UpdateLoopGuard::mustNotHandOver(long long now) const {
    return recentHandOvers(now).size() >= static_cast<size_t>(kMaxHandOvers);
}

void UpdateLoopGuard::recordHandOver(long long now) {
    std::string text;
    for (long long time : recentHandOvers(now)) text += std::to_string(time) + "\n";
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
