/*
 * Carries out a bundle build as a chain of queued tasks: a task does the work of its step, then
 * puts its successor next in the queue. The path is Plan, then a download and an Apply for every
 * planned fetch, then Install. The tasks share one BundleTreeBuild, so the fetch list made by Plan
 * is what the later steps index into. A problem text that is not empty ends the chain in
 * fallBack(), which removes the build's folder before the whole zip is queued.
 */
#include "tasks/BuildBundleTreeTask.h"

#include <ostream>
#include <utility>

#include "platform/Installation.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "tasks/BundleTreeBuild.h"
#include "tasks/TaskFactory.h"
#include "tasks/TaskRunner.h"
#include "tasks/Window.h"
#include "util/LogFile.h"

BuildBundleTreeTask::BuildBundleTreeTask(std::shared_ptr<BundleTreeBuild> build, Step step, size_t fetch,
                                         TaskPointer fallback, std::string expectedAppHash, LogFile& log,
                                         TaskFactory& factory)
    : Task(log, factory),
      mBuild(std::move(build)),
      mStep(step),
      mFetch(fetch),
      mFallback(std::move(fallback)),
      mExpectedAppHash(std::move(expectedAppHash)) {}

// Only the step and the fetch index differ between tasks; the build, the fallback and the expected
// hash pass on unchanged, so any later step can still fall back.
TaskPointer BuildBundleTreeTask::stepTask(Step step, size_t fetch) const {
    return std::make_shared<BuildBundleTreeTask>(mBuild, step, fetch, mFallback, mExpectedAppHash, mLog, mFactory);
}

bool BuildBundleTreeTask::run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
                              TaskPointer parent) {
    (void)parent;
    switch (mStep) {
        case Step::Plan: {
            window.show();
            window.setTitle("Preparing the update");
            window.setText("");
            window.setIndeterminate(true);
            std::string problem = mBuild->plan();
            // The order matters: the space check sums the fetches that plan() has just filled in,
            // and copyUnchanged() is the first call that writes to the disk, so it waits for both.
            if (problem.empty()) problem = mBuild->checkSpace();
            if (problem.empty()) {
                mLog << "The new bundle is built from the installed one: " << mBuild->fetches().size() << " of "
                     << mBuild->tree().files().size() << " files fetched, " << mBuild->fetchedBytes() << " bytes"
                     << std::endl;
                problem = mBuild->copyUnchanged();
            }
            if (!problem.empty()) return fallBack(runner, problem);
            queueFetch(runner, 0);
            return true;
        }
        case Step::Apply: {
            const std::string problem = mBuild->apply(mFetch);
            if (!problem.empty()) return fallBack(runner, problem);
            queueFetch(runner, mFetch + 1);
            return true;
        }
        case Step::Install:
            return install(runner, platform, window, settings);
        case Step::FallBack:
            return fallBack(runner, "a file of the new tree could not be downloaded");
    }
    return true;
}

void BuildBundleTreeTask::queueFetch(TaskRunner& runner, size_t i) {
    // With three fetches, the Apply of index 2 asks for index 3 and gets the installation; with
    // none, the Plan's call for index 0 gets it at once.
    if (i >= mBuild->fetches().size()) {
        runner.addTaskNext(stepTask(Step::Install, 0), shared_from_this());
        return;
    }
    const BundleTreeBuild::Fetch& fetch = mBuild->fetches()[i];
    const BundleTree::Source& source = mBuild->sourceOf(fetch);
    // The download carries both of its successors: Apply for the same index, and FallBack for a
    // file that did not arrive.
    runner.addTaskNext(mFactory.createDownloadFileTask(source.url, fetch.downloadPath, "Downloading runtime", 3, "",
                                                       source.size, source.sha256, stepTask(Step::Apply, i),
                                                       stepTask(Step::FallBack, i), source.mirrors),
                       shared_from_this());
}

bool BuildBundleTreeTask::install(TaskRunner& runner, Platform* platform, Window& window, Settings& settings) {
    window.setProgress(100);
    window.setTitle("Setting up runtime");
    window.setText("");
    window.setIndeterminate(true);
    // The archives are written into the build's folder by the runtime lying there, so this has to
    // come before the tree is installed.
    mBuild->makeLocalFiles();
    switch (platform->installation().installBundleTree(*platform, settings.applicationDir, settings.useJdk,
                                                       settings.is64Bit, mExpectedAppHash)) {
        case UnpackUpdaterResult::Installed:
            mLog << "Installed the new bundle from its file list: " << mBuild->fetchedBytes() << " bytes fetched"
                 << std::endl;
            return true;
        case UnpackUpdaterResult::FailedHalfWay:
            mLog << "The native launcher update is in place but not finished; the next start finishes it"
                 << std::endl;
            // No fallback here: fallBack() would delete the build's folder and fetch the zip while
            // an update is already in place.
            mFailureMessage = settings.msgNativeLauncherUpdateFailed;
            runner.addTaskNext(mFactory.createFailMessageTask(mFailureMessage, false), shared_from_this());
            return true;
        case UnpackUpdaterResult::NothingChanged:
            break;
    }
    return fallBack(runner, "the built tree was not installed");
}

bool BuildBundleTreeTask::fallBack(TaskRunner& runner, const std::string& reason) {
    mLog << "The new bundle cannot be built from the installed one (" << reason
         << "); the whole bundle zip is fetched instead" << std::endl;
    // Downloads kept for continuing go too, so a later run starts from nothing.
    mBuild->discard();
    if (mFallback) runner.addTaskNext(mFallback, shared_from_this());
    // True even with a null fallback, when nothing more is queued.
    return true;
}
