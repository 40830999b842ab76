#pragma once

// How long one manifest fetch may take: each try's connection set-up (name
// lookup, TCP, TLS) and the whole try, and how many tries are made. A fetch
// past a limit ends as a failed fetch.
struct ManifestFetchLimits {
    unsigned int connectMs;
    unsigned int tryMs;
    int tries;
    // How long in all the check may wait for a busy server (429 or 503 with
    // Retry-After) and how many requests of the manifest it makes then; 0:
    // it never waits, but notes the wait for the next start.
    unsigned int busyWaitMs = 0;
    int busyTries = 1;

    // The launcher's check: short, since what follows a failure (the
    // installed game, or the updater's visible check) is better than a wait.
    static constexpr ManifestFetchLimits launcher() { return {3000, 10000, 1}; }
    // The updater's check, which its window shows and the player may close:
    // longer, and three tries when no runtime is installed.
    static constexpr ManifestFetchLimits updater(bool runtimeInstalled) {
        return {10000, 30000, runtimeInstalled ? 1 : 3, 60000, 6};
    }
};
