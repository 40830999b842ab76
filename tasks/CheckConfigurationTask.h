#pragma once

#include <string>
#include <vector>

#include "tasks/Task.h"

class LauncherConfiguration;

// The first task of the updater: fetches the manifest and queues, for each
// outdated piece, a download whose follow-ups install the piece or show its
// failure, and last the start task. Without a manifest it queues the start
// task when the installed files can run, the failure message otherwise.
// With a manifest, the partial downloads that none of the queued downloads
// continues are removed (the updater holds its lock). Writes one Settings
// field: javaVersion, when it queues a runtime update. Always returns true.
class CheckConfigurationTask : public Task {
public:
    CheckConfigurationTask(LogFile& log, TaskFactory& factory);

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             TaskPointer parent) override;

    // Whether a runtime version from the manifest can name a folder: one
    // plain path component, not empty, ".", "..", and without "/" or "\".
    static bool isUsableRuntimeVersion(const std::string& version);

private:
    void updateNativeLauncher(LauncherConfiguration& configuration, TaskRunner& runner,
                              Settings& settings, Platform* platform);
    void updateJavaVersion(LauncherConfiguration& configuration, TaskRunner& runner,
                           Platform* platform, Settings& settings);
    void updateGameLauncher(LauncherConfiguration& configuration, Platform* platform,
                            TaskRunner& runner, Settings& settings);
    void runJavaLauncher(TaskRunner& runner);
    // Queues the download of target, which this run's partial files then
    // may continue.
    void queueDownload(TaskRunner& runner, TaskPointer download, const std::string& target, TaskPointer parent);

    std::vector<std::string> mDownloadTargets;
    // Whether this run builds a new bundle from its file list.
    bool mBundleTreeQueued = false;
};
