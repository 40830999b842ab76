// A bundle's Contents/Info.plist, as the updater and the launcher read it to
// find the executable they start. Input: the file's bytes.
// Checks: the name read from the text and the path read from the file
// agree; a name is one plain component that cannot leave Contents/MacOS (no
// "/", no "..", no control character); the hand-over check over that bundle
// answers without failing. Then the input as a name, written into a
// property list as a writer of them does (the five XML entities escaped,
// other keys and a comment around it that name another executable), reads
// back as that name when it is a plain one, and as none otherwise.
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
    if (name.empty() || name == "." || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// A bundle's property list naming the executable, with the keys a bundle
// has around it; the comment and the other values name a decoy.
std::string writtenPlist(const std::string& name) {
    const std::string decoy = "<key>CFBundleExecutable</key><string>decoy</string>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "  <!-- was: " + decoy + " -->\n"
           "  <key>CFBundleName</key>\n  <string>" + escaped(decoy) + "</string>\n"
           "  <key>CFBundleExecutable</key>\n  <string>" + escaped(name) + "</string>\n"
           "  <key>CFBundleIdentifier</key>\n  <string>net.orvanta.launcher</string>\n"
           "</dict>\n</plist>\n";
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

    const std::string written = host::bundleExecutableName(writtenPlist(text));
    if (written != (plainName(text) ? text : ""))
        FuzzRun::fault("a written property list naming \"" + text + "\" reads back as \"" + written + "\"");
    return 0;
}
