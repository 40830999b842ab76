#include "config/ServerPause.h"

#include <fstream>

#include "config/ManifestTrust.h"
#include "config/RetryAfter.h"
#include "host/DurableFiles.h"
#include "host/FileManager.h"

ServerPause::ServerPause(const std::string& folder) : mPath(folder + "/notbefore.txt") {}

std::optional<long long> ServerPause::until(long long now) const {
    std::ifstream in(mPath, std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    std::string text(32, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.empty() || text.back() != '\n') return std::nullopt;
    text.pop_back();
    long long at = 0;
    if (!ManifestTrust::parseUtcTime(text, at) || at <= now || at > now + RetryAfter::kMaxSeconds)
        return std::nullopt;
    return at;
}

bool ServerPause::note(long long notBefore) const {
    return host::writeFileDurably(mPath, ManifestTrust::formatUtcTime(notBefore) + "\n");
}

void ServerPause::clear() const {
    if (host::fileExists(mPath)) host::removeItem(mPath);
}
