/*
 * Prepares an installed bundle and runs its updater as a separate process, with arguments and a
 * manifest built to match the files on disk. The constructor sets up the runtime, the launcher and
 * the work folder; argv and manifest read from that bundle, and run combines argv with the
 * environment.
 */
#include "testing/UpdaterRun.h"

#include <filesystem>

#include "host/Workspace.h"
#include "testing/ArchiveBuilders.h"
#include "testing/TempDir.h"

namespace testing_support {

UpdaterRun::UpdaterRun() : mWork(mBundle.root() + "/work dir") {
    // Without an installed bundle the rest is skipped, so the work folder does not exist either.
    if (!mBundle.installed()) return;
    mBundle.linkRuntime(kRuntimeVersion);
    mBundle.installLauncherStandIn();
    std::filesystem::create_directories(mWork);
}

std::string UpdaterRun::manifest(const std::string& jarSha1, const std::string& archive,
                                 std::optional<unsigned long long> size) const {
    // A size of 12 adds the member "size": 12 after the archive's sha1; with no size the member is
    // left out entirely.
    const std::string sizeMember = size ? ", \"size\": " + std::to_string(*size) : "";
    return "{\"java\": {\"sha1\": \"" + jarSha1 + "\", \"lzma\": {\"url\": \"" + mServer.url(kArchivePath) +
           "\", \"sha1\": \"" + sha1OfFile(archive) + "\"" + sizeMember + "}}, \"osx\": {\"apphash\": \"" +
           sha1OfFile(mBundle.executablePath()) + "\", \"64\": {\"jre\": {\"version\": \"" + kRuntimeVersion +
           "\"}}}}";
}

std::vector<std::string> UpdaterRun::argv(const std::vector<std::string>& launcherArguments) const {
    // realPath throws for a missing path, so the bundle and its executable must exist before this
    // call.
    const std::string bundle = realPath(mBundle.bundlePath());
    std::vector<std::string> argv = {host::bundleExecutablePath(bundle + "/Contents/Orvanta Updater.app"),
                                     "--nativePath",        bundle,
                                     "--nativeStartupPath", bundle + "/Contents",
                                     "--nativeExecutable",  realPath(mBundle.executablePath())};
    argv.insert(argv.end(), launcherArguments.begin(), launcherArguments.end());
    return argv;
}

ProcessResult UpdaterRun::run(const std::vector<std::string>& launcherArguments) {
    // The work folder goes ahead of the caller's arguments, and argv puts its own program path and
    // native options before both.
    std::vector<std::string> arguments = {"--workDir", mWork};
    arguments.insert(arguments.end(), launcherArguments.begin(), launcherArguments.end());
    ProcessResult result = runProcess(argv(arguments), environment(), mBundle.root(), std::chrono::seconds(120));
    // The result also counts as timed out when this second wait fails, even if the updater itself
    // ended within its 120 seconds.
    if (!mReaper.waitForAll(std::chrono::seconds(60))) result.timedOut = true;
    return result;
}

}  // namespace testing_support
