#include "testing/ReleaseBundle.h"

#include <filesystem>
#include <system_error>

#include "testing/TempDir.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// The name must match the file that writePublishableBundle() puts in the updater's MacOS folder.
const char kUpdaterPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "  <key>CFBundleExecutable</key>\n  <string>nativeUpdater</string>\n</dict>\n</plist>\n";
const char kLauncherPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "  <key>CFBundleExecutable</key>\n  <string>launcher</string>\n</dict>\n</plist>\n";

bool writeMode(const std::string& path, const std::string& bytes, fs::perms mode) {
    std::error_code code;
    // An error here is not checked by itself: without the folder writeFile() fails.
    fs::create_directories(fs::path(path).parent_path(), code);
    if (!writeFile(path, bytes)) return false;
    // Sets the mode exactly, so the result does not depend on the umask.
    fs::permissions(path, mode, code);
    return !code;
}

}  // namespace

std::string buildRecordText(const BuildSettings& settings) {
    // Default settings give build-type=Release and both switches off; an empty manifestHost drops
    // its whole line, not just the value.
    return std::string(ORVANTA_BUILD_RECORD_BEGIN) + "\nkeys=" + settings.keys + "\nbuild-type=" + settings.buildType +
           "\nfault-injection=" + (settings.faultInjection ? "on" : "off") +
           "\nsanitizers=" + (settings.sanitizers ? "on" : "off") +
           (settings.manifestHost.empty() ? "" : "\nmanifest-host=" + settings.manifestHost) +
           "\nend of the Orvanta build record\n";
}

bool writeRecordedExecutable(const std::string& path, const BuildSettings& settings) {
    // The zero byte is added as a string of its own because one inside the literal would cut the
    // text short there. The script's exit comes before the record, so a shell does not get as far
    // as reading it as commands.
    return writeMode(path, "#!/bin/sh\nexit 0\n" + std::string(1, '\0') + buildRecordText(settings) + '\0',
                     fs::perms(0755));
}

bool writePublishableBundle(const std::string& bundle, const BuildSettings& settings,
                            const std::string& runtimeVersion, bool baseArchive) {
    const std::string contents = bundle + "/Contents";
    const std::string runtime = contents + "/runtime/jre-x64/" + runtimeVersion;
    // Stops at the first write that fails. Without baseArchive the classes.jsa file is not
    // written, but one already there is not removed.
    return writeRecordedExecutable(contents + "/MacOS/launcher", settings) &&
           writeMode(contents + "/Info.plist", kLauncherPlist, fs::perms(0640)) &&
           writeRecordedExecutable(contents + "/Orvanta Updater.app/Contents/MacOS/nativeUpdater", settings) &&
           writeMode(contents + "/Orvanta Updater.app/Contents/Info.plist", kUpdaterPlist, fs::perms(0644)) &&
           writeMode(runtime + "/bin/java", "#!/bin/sh\n", fs::perms(0750)) &&
           writeMode(runtime + "/lib/server/libjvm.so", "not a library\n", fs::perms(0644)) &&
           (!baseArchive || writeMode(runtime + "/lib/server/classes.jsa", "not an archive\n", fs::perms(0644)));
}

}  // namespace testing_support
