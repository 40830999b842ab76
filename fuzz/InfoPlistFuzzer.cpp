// A bundle's Contents/Info.plist, as the updater and the launcher read it to
// find the executable they start. Input: the file's bytes.
// Checks: the name read from the text and the path read from the file
// agree; a name is one plain component that cannot leave Contents/MacOS (no
// "/", no "..", no control character); the hand-over check over that bundle
// answers without failing.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "fuzz/FuzzRun.h"
#include "host/Workspace.h"
#include "settings/HandOver.h"

namespace {

bool plainName(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string bundle = run.file("Orvanta.app");
    for (const std::string& folder : {bundle, bundle + "/Contents", bundle + "/Contents/MacOS"})
        if (mkdir(folder.c_str(), 0755) != 0) FuzzRun::fault("cannot make " + folder);
    run.write("Orvanta.app/Contents/Info.plist", text);

    const std::string name = host::bundleExecutableName(text);
    const std::string path = host::bundleExecutablePath(bundle);
    if (!name.empty() && !plainName(name)) FuzzRun::fault("an executable name that leaves Contents/MacOS: " + name);
    if (path != (name.empty() ? "" : bundle + "/Contents/MacOS/" + name))
        FuzzRun::fault("the file's path and the text's name disagree: " + path);

    // A name too long for the file system is no file.
    if (!name.empty()) testing_support::writeFile(bundle + "/Contents/MacOS/" + name, "#!/bin/sh\n");
    const std::list<std::string> arguments = {
        run.file("nativeUpdater"), "--nativePath", bundle, "--nativeStartupPath", bundle + "/Contents",
        "--nativeExecutable", bundle + "/Contents/MacOS/" + name};
    const std::string problem = HandOver::problemOf(arguments, run.file("nativeUpdater"));
    if (name.empty() && problem.empty()) FuzzRun::fault("a hand-over accepted without an executable");
    return 0;
}
