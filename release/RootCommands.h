#pragma once

#include <ostream>
#include <string>

#include "release/CommandLine.h"

// The root of trust as publishers handle it, offline: "orvanta-release root
// new|sign|check|install", and the check of the roots served beside a
// release that verify makes. A root is made unsigned, signed in turn by
// each key holder (old root keys and new), checked as players will check
// it, and installed where players fetch it (DIR/ov/root/N.json). Results on
// out, errors on err; each returns the exit status (0 done, 1 failed or
// refused, 2 a wrong command line). One thread.
class RootCommands {
public:
    // The "root" command; its sub-command is its first word.
    static const CommandLine::Command& command();
    static int run(const CommandLine& line, std::ostream& out, std::ostream& err);

    // The roots served beside the manifest (a release folder's
    // DIR/ov/root/N.json, or a server's https://HOST/ov/root/N.json) from
    // version 2 on, each as players take it after the one before; the first
    // after the root of builtInKeys (version 1) when they are given. One
    // line per root ("ok: ..." or "FAILED: ..."); true when all pass.
    static bool checkChain(const std::string& manifestLocation, const std::string& builtInKeys,
                           std::ostream& report);
};
