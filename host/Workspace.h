#pragma once

#include <string>
#include <vector>

namespace host {

// The name of a bundle's executable from the text of its Info.plist: the
// <string> that follows <key>CFBundleExecutable</key>. Empty when the key
// is missing, its value is not a plain string, or the name could leave the
// bundle's Contents/MacOS folder (empty, "/", "..", a control character).
std::string bundleExecutableName(const std::string& infoPlistText);

// <bundle>/Contents/MacOS/<CFBundleExecutable>; empty when the bundle's
// Contents/Info.plist cannot be read or names no usable executable.
std::string bundleExecutablePath(const std::string& bundlePath);

// Starts the application bundle with the arguments and returns at once:
// the executable runs in a session of its own, with the caller's standard
// streams and environment, no shell and no other inherited descriptors,
// and is never a child the caller must reap. False when it did not start
// (no usable executable, or the system refused to run it).
bool launchApplication(const std::string& bundlePath, const std::vector<std::string>& arguments);

}  // namespace host
