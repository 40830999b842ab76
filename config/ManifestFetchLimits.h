#pragma once

// How long one manifest fetch may take: each try's connection set-up (name
// lookup, TCP, TLS) and the whole try, and how many tries are made. A fetch
// past a limit ends as a failed fetch.
struct ManifestFetchLimits {
    unsigned int connectMs;
    unsigned int tryMs;
    int tries;

    // The launcher's check: short, since what follows a failure (the
    // installed game, or the updater's visible check) is better than a wait.
    static constexpr ManifestFetchLimits launcher() { return {3000, 10000, 1}; }
    // The updater's check, which its window shows and the player may close:
    // longer, and three tries when no runtime is installed.
    static constexpr ManifestFetchLimits updater(bool runtimeInstalled) {
        return {10000, 30000, runtimeInstalled ? 1 : 3};
    }
};
