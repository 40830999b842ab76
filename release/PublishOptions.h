#pragma once

#include <string>

#include "release/CommandLine.h"
#include "release/ReleasePublisher.h"

// The publish command's options: its table (usage and help come from it)
// and how a parsed command line becomes the publisher's options. A new
// option is one row of the table and a few lines in read(). Stateless.
class PublishOptions {
public:
    static const CommandLine::Command& command();
    // False, with problem, when a value has the wrong form.
    static bool read(const CommandLine& line, ReleasePublisher::Options& options, std::string& problem);
};
