#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "tasks/Task.h"

class BundleTree;
class BundleTreeBuild;

// Installs a new bundle built file by file from the installed one
// (BundleTreeBuild), in steps on the queue: the plan and the copies of the
// unchanged files, then for each file to fetch its download (a
// DownloadFileTask: resumable, bounded, checked by its SHA-256) followed by
// its application, and last the "local" files and the installation with
// the self-update's staging, journal and swap (Installation). Any failure
// logs one line and hands over to the whole zip's download given as the
// fallback, once: nothing behind the fallback leads back here. Made by the
// factory; the build is shared by the steps of one run.
class BuildBundleTreeTask : public Task {
public:
    enum class Step { Plan, Apply, Install, FallBack };

    BuildBundleTreeTask(std::shared_ptr<BundleTreeBuild> build, Step step, size_t fetch, TaskPointer fallback,
                        std::string expectedAppHash, LogFile& log, TaskFactory& factory);

    // False only when a download was aborted (the download's own result
    // stops the queue then).
    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             TaskPointer parent) override;

private:
    // The next step behind this one: the download of fetch i, or the
    // installation after the last.
    void queueFetch(TaskRunner& runner, size_t i);
    bool install(TaskRunner& runner, Platform* platform, Window& window, Settings& settings);
    // One line, and the fallback next.
    bool fallBack(TaskRunner& runner, const std::string& reason);
    TaskPointer stepTask(Step step, size_t fetch) const;

    std::shared_ptr<BundleTreeBuild> mBuild;
    Step mStep;
    size_t mFetch;
    TaskPointer mFallback;
    std::string mExpectedAppHash;
};
