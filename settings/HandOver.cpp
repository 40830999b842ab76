/*
 * Builds the argument list with which the launcher starts the updater, and checks such a list on
 * the updater's side. updaterArguments puts three place options with fresh values in front and
 * passes the launcher's other arguments on. problemOf reads those three back and compares them, as
 * resolved paths, with the bundle they name. The start marker travels separately and is dropped
 * when the list is built.
 */
#include "settings/HandOver.h"

#include <algorithm>
#include <iterator>

#include "host/FileManager.h"
#include "host/PathUtilities.h"
#include "host/Workspace.h"

namespace {

const char* const kNativePath = "--nativePath";
const char* const kNativeStartupPath = "--nativeStartupPath";
const char* const kNativeExecutable = "--nativeExecutable";

bool isPlaceOption(const std::string& argument) {
    return argument == kNativePath || argument == kNativeStartupPath ||
           argument == kNativeExecutable;
}

// The value after the first occurrence of option; false when it is missing
// or last.
bool valueOf(const std::list<std::string>& arguments, const char* option, std::string& value) {
    auto found = std::find(arguments.begin(), arguments.end(), option);
    if (found == arguments.end() || std::next(found) == arguments.end()) return false;
    value = *std::next(found);
    return true;
}

// An empty result stands for a path that is empty or cannot be resolved, so callers test for that
// before relying on a comparison.
std::string resolved(const std::string& path) {
    std::string result;
    if (path.empty() || !host::resolvePath(path, result)) return "";
    return result;
}

}  // namespace

const char* const HandOver::kStartInstalled = "--nativeStartInstalled";

std::vector<std::string> HandOver::updaterArguments(const std::string& bundle,
                                                    const std::string& executable,
                                                    const std::list<std::string>& launcherArguments) {
    std::vector<std::string> result = {kNativePath,  bundle, kNativeStartupPath,
                                       bundle + "/Contents", kNativeExecutable, executable};
    if (launcherArguments.empty()) return result;
    // The first element is never passed on.
    auto it = std::next(launcherArguments.begin());
    // Started by the updater: its list begins with its own program path.
    const bool fromUpdater = std::find(it, launcherArguments.end(), kNativePath) !=
                             launcherArguments.end();
    // For {"launcher", "/u/updater", "--nativePath", "/A.app", "--x"} this skips "/u/updater", the
    // loop drops the option with its value, and only "--x" is added. Without --nativePath in the
    // list, a leading plain argument is kept.
    if (fromUpdater && it != launcherArguments.end() && it->rfind("--", 0) != 0) ++it;
    for (; it != launcherArguments.end(); ++it) {
        if (*it == kStartInstalled) continue;
        if (isPlaceOption(*it)) {
            // Old place options go together with their values, since the new ones are already in
            // front; one that stands last has no value to skip.
            if (std::next(it) == launcherArguments.end()) break;
            ++it;
            continue;
        }
        result.push_back(*it);
    }
    return result;
}

bool HandOver::takeStartInstalledMarker(std::list<std::string>& arguments) {
    const size_t before = arguments.size();
    // Removes every occurrence, so a repeated marker does not remain among the arguments; the
    // change in size tells whether there was one.
    arguments.remove(kStartInstalled);
    return arguments.size() != before;
}

// Returns the first problem found, or an empty string when there is none. The bundle is checked
// first because the later tests compare against its resolved paths.
std::string HandOver::problemOf(const std::list<std::string>& arguments,
                                const std::string& runningExecutable) {
    std::string bundle, startupPath, executable;
    if (!valueOf(arguments, kNativePath, bundle) || bundle.empty())
        return "no bundle was given after --nativePath: the updater was not started by the launcher";
    const std::string bundleExecutable = host::bundleExecutablePath(bundle);
    if (bundleExecutable.empty())
        return bundle + " is not an application bundle: its Contents/Info.plist names no executable";
    const std::string target = resolved(bundleExecutable);
    if (target.empty() || host::isDirectory(target))
        return "the executable " + bundleExecutable + " of " + bundle + " does not exist";
    if (target == resolved(runningExecutable))
        return bundle + " is the updater's own bundle";

    const std::string contents = resolved(bundle + "/Contents");
    if (!valueOf(arguments, kNativeStartupPath, startupPath) || resolved(startupPath) != contents)
        return "--nativeStartupPath does not name " + bundle + "/Contents";
    const std::string given = valueOf(arguments, kNativeExecutable, executable) ? resolved(executable) : "";
    // The added "/" makes the match end at a folder boundary: "/A.app/Contents/MacOS/x" passes,
    // "/A.app/Contents2/x" does not.
    if (given.empty() || given.rfind(contents + "/", 0) != 0)
        return "--nativeExecutable does not name a file inside " + bundle + "/Contents";
    return "";
}
