#pragma once

#include <optional>
#include <string>

// Whether a release is offered to this installation yet. A manifest's
// "release" section may phase its release: "published" (a UTC time like
// 2027-01-20T00:00:00Z) and "rolloutdays" D offer it to a share of the
// installed players growing evenly from none at publication to all after D
// days; "critical": true offers it to everyone at once. An installation's
// turn comes at published + cohort * D days (cohort from RolloutCohort).
// A fresh installation (nothing runnable) is never held back. Stateless.
class PhasedRollout {
public:
    struct Phasing {
        long long published = 0;  // seconds since 1970
        unsigned long long days = 0;
        unsigned long long version = 0;  // release.version, 0 when not given
    };

    // The phasing the manifest asks for; nothing when it asks for none (no
    // or zero "rolloutdays", "critical", or a field of the wrong form).
    static std::optional<Phasing> of(const std::string& manifest);
    // When an installation of this cohort (from [0, 1)) gets its turn, in
    // seconds since 1970.
    static long long turnOf(const Phasing& phasing, double cohort);
    // The turn, when it lies after now and something runnable is
    // installed; nothing when the release is offered now.
    static std::optional<long long> heldBackUntil(const std::optional<Phasing>& phasing, double cohort,
                                                  long long now, bool runnable);
};
