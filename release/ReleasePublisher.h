#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

// Writes a release folder that the launcher can be served from:
//   <out>/<jar name>.<sha256>.lzma  the Java launcher archive, LZMA-alone
//   <out>/<bundle name>.<sha256>.zip  the bundle, for the updater (Contents/...)
//   <out>/<bundle name>.zip      the same bundle under a name that stays, as
//                                a new player downloads it (<bundle name>.app/...)
//   <out>/<file>.<sha256>.zstd, .zstd-ref, .ovdiff  the bundle's files and
//                                patches of them (TreePublisher)
//   <out>/<jar name>-<from>-<to>.ovdelta  a patch from each earlier jar (DeltaPublisher)
//   <out>/ov/launcher.json       the manifest with every hash, size and the release
//   <out>/ov/launcher.json.sig   its signatures (SignatureSet): base64 of the
//                                Ed25519 signature on one line for one key
//   <out>/ov/launcher.json.<SHA-256 of launcher.json>.sig   the same, by a
//                                name no cache can hold for other bytes
// The folder is built beside <out> and renamed into place only when whole,
// so a failed publish leaves nothing of itself. <out> must not exist, or be
// an empty folder. One thread; reports by its result with an error text.
class ReleasePublisher {
public:
    struct Options {
        std::string jar;
        std::string bundle;          // the bundle folder (Name.app)
        std::string runtimeVersion;  // the runtime version folder it brings
        std::string baseUrl;         // https://...; the files' URLs are <baseUrl>/<encoded name>
        std::string keyFile;
        // More signing keys (--key given again), and the root they must
        // satisfy; empty: the root built into the bundle (ReleaseSigners).
        std::vector<std::string> moreKeyFiles;
        std::string rootFile;
        unsigned long long version = 0;
        unsigned long long expiresDays = 0;
        std::string out;
        // Earlier launcher.jar files to make patches from (DeltaPublisher).
        std::vector<std::string> deltaFrom;
        // The previous release's bundle folder, "" for none (TreePublisher).
        std::string bundleFrom;
        // Phasing: offered to all installed players only after this many
        // days (0: at once); a critical release is offered to all at once.
        // Base URLs of other copies of the files, tried in order after baseUrl.
        std::vector<std::string> mirrorUrls;
        unsigned long long rolloutDays = 0;
        // The release players have now (its served manifest's URL, or the
        // folder publish wrote): see PreviousRelease. Empty: none.
        std::string previous;
        bool critical = false;
        // The time the expiry (and a rollout) counts from.
        std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    };

    // progress: lines about the long steps (standard error).
    static bool publish(const Options& options, std::ostream& progress, std::string& error);

    // "YYYY-MM-DDTHH:MM:SSZ" of a time.
    static std::string utcTime(std::chrono::system_clock::time_point time);
};
