#pragma once

#include <string>

// Where a private signing key may be written: never where git would track
// it, so that no commit can carry it. Inside a git work tree a key is
// allowed only when git ignores its path there. git is asked (a child
// process: "git rev-parse", "git check-ignore") only when it is installed;
// without it, and whenever git cannot answer, any ".git" in the key's
// folder or above it counts as a work tree that would track the key.
// Stateless; reports by its result with a one-line problem.
class KeyPlacement {
public:
    // False, with problem, when the new key file at path would be tracked.
    static bool check(const std::string& path, std::string& problem);
};
