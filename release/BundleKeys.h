#pragma once

#include <string>
#include <vector>

#include "config/BuildRecord.h"

// The build records of a bundle's two executables, the launcher
// (Contents/MacOS/launcher) and the updater (named by the Info.plist of
// Contents/Orvanta Updater.app), read from their files without running
// them: the keys a player's copy will check manifests with and the
// configuration it was built in. Stateless; reports by its result with an
// error text naming the file.
class BundleKeys {
public:
    struct Executable {
        std::string role;  // "launcher" or "updater"
        std::string path;
        BuildRecord record;
    };

    static bool read(const std::string& bundle, std::vector<Executable>& executables, std::string& error);
    // The record in one executable file: every copy of it in the file (a
    // debug build holds a second one in its debug information) must agree.
    static bool recordOf(const std::string& executable, BuildRecord& record, std::string& error);
};
