#pragma once

#include <string>
#include <vector>

#include "release/ReleaseDraft.h"

// The patches of a release: for each earlier launcher.jar that players may
// have installed, a patch (see delta/PatchFormat) that turns it into the
// new one by zstd over the jars' forms ("zstd-jar-form"), and one by their
// suffix-array difference ("ovdiff-jar-form", listed after all the others)
// where that is smaller; named by both jars' SHA-1 so that no two share a name,
// and listed under "java"/"patches" with the SHA-1 of the jar it applies
// to, its URL, size, SHA-1, SHA-256 and method (and "java"/"sha256", the
// new jar's SHA-256, that the updater checks of a rebuilt jar). Each patch is applied here
// with the updater's own code and the jar it rebuilds compared with the new
// one byte for byte; a patch that does not rebuild it exactly, or that is
// not smaller than half the launcher archive, is left out with a line on
// the draft's progress. Runs after the launcher archive is in the draft.
// One thread; reports by its result with an error text (an earlier jar
// that cannot be read fails the publish).
class DeltaPublisher {
public:
    static bool addPatches(ReleaseDraft& draft, const std::string& jarPath,
                           const std::vector<std::string>& earlierJars, std::string& error);
};
