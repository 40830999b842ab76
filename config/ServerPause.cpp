/*
 * Stores one UTC time as a line of text and hands it back while it lies after now and within the
 * bound; a note that cannot be read or parsed counts as none.
 */
#include "config/ServerPause.h"

#include <algorithm>

#include "config/ManifestTrust.h"
#include "host/DurableFiles.h"
#include "host/FileManager.h"
#include "host/SafeFile.h"

ServerPause::ServerPause(const std::string& folder) : mPath(folder + "/notbefore.txt") {}

std::optional<long long> ServerPause::until(long long now) const {
    std::string text;
    if (host::readSafeFile(mPath, 32, text) != host::SafeFile::Status::Ok) return std::nullopt;
    // note() writes the line feed last, so a note cut short lacks it and is ignored.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    text.pop_back();
    long long at = 0;
    if (!ManifestTrust::parseUtcTime(text, at) || at <= now || at > now + kMaxAheadSeconds)
        return std::nullopt;
    return at;
}

bool ServerPause::note(long long notBefore, long long now) const {
    const long long kept = std::min(notBefore, now + kMaxAheadSeconds);
    return host::writeFileDurably(mPath, ManifestTrust::formatUtcTime(kept) + "\n");
}

void ServerPause::clear() const {
    if (host::fileExists(mPath)) host::removeItem(mPath);
}
