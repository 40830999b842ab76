#pragma once

#include <ostream>
#include <string>
#include <vector>

// The publisher's command line, orvanta-release: keygen, pubkey, inspect,
// publish, verify and root (RootCommands) (each with --help; "orvanta-release --help" lists them).
// Results on out (the public key of keygen is its last line), progress and
// errors on err. Returns the exit status: 0 when the command did its job,
// 1 when it failed or refused, 2 for a wrong command line.
class ReleaseTool {
public:
    static int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
};
