#pragma once

#include <list>
#include <string>
#include <vector>

// What the launcher and the updater hand each other. The launcher starts
// the updater with the bundle's three places ("--nativePath",
// "--nativeStartupPath", "--nativeExecutable") followed by its own
// arguments; the updater starts the launcher again with its whole list, and
// after a failed update adds the marker that lets that launcher start the
// installed files once without handing over. Pure functions of their
// arguments and the file system; nothing is changed.
class HandOver {
public:
    // The marker option; the launcher removes it before anything else
    // reads its arguments.
    static const char* const kStartInstalled;

    // The updater's arguments for a hand-over from the bundle: the three
    // places, then launcherArguments (program path first) without that
    // program path, without what an earlier hand-over added (the updater's
    // program path the updater puts first, the three places, the marker),
    // so that any number of hand-overs gives the list of one.
    static std::vector<std::string> updaterArguments(const std::string& bundle,
                                                     const std::string& executable,
                                                     const std::list<std::string>& launcherArguments);

    // Removes every marker from the list; true when there was one.
    static bool takeStartInstalledMarker(std::list<std::string>& arguments);

    // Why arguments (program path first) are not a hand-over the updater
    // may act on; "" when they are. A valid one names a bundle whose
    // Contents/Info.plist names an executable in Contents/MacOS that exists
    // and is not runningExecutable, the bundle's Contents as start-up path
    // and an executable inside that Contents.
    static std::string problemOf(const std::list<std::string>& arguments,
                                 const std::string& runningExecutable);
};
