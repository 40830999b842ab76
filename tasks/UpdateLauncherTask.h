#pragma once

#include <string>

#include "tasks/Task.h"

class File;

// Installs a downloaded native bootstrap through the platform's
// unpackUpdater, which also checks the new executable's SHA-1. When the
// platform reports that it did not install the new bundle whole, the task
// inserts the failure message msgNativeLauncherUpdateFailed behind itself,
// so that the queue stops before the restart. On a platform reporting
// Windows it starts the platform's native updater instead and stops the
// queue.
class UpdateLauncherTask : public Task {
public:
    UpdateLauncherTask(const std::string& updatePath, TaskPointer failureTask, LogFile& log,
                       TaskFactory& factory);

    // Not Windows: isOSX() once the new bundle is in place, true with the
    // failure message queued otherwise.
    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             TaskPointer parent) override;

    // SHA-1 that the bundle's new executable must have; empty: not checked.
    void setExpectedAppHash(const std::string& hash) { mExpectedAppHash = hash; }

    const std::string& updatePath() const { return mUpdatePath; }
    const std::string& expectedAppHash() const { return mExpectedAppHash; }

private:
    // The one call of the platform's bundle installation; true when the new
    // bundle is in place.
    bool installBundle(Platform* platform, const File& archive, Settings& settings, Window& window);

    std::string mUpdatePath;
    TaskPointer mFailureTask;
    std::string mExpectedAppHash;
};
