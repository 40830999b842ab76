#include "tasks/InstallLauncherTask.h"

#include <atomic>
#include <memory>
#include <ostream>
#include <utility>

#include "platform/Installation.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "tasks/TaskFactory.h"
#include "tasks/TaskRunner.h"
#include "tasks/Window.h"
#include "util/File.h"
#include "util/LogFile.h"
#include "util/TemporaryNames.h"

InstallLauncherTask::InstallLauncherTask(const std::string& pathPrefix, TaskPointer successTask,
                                         TaskPointer failureTask, LogFile& log,
                                         TaskFactory& factory, std::shared_ptr<DecodedFile> decoded)
    : Task(log, factory),
      mPathPrefix(pathPrefix),
      mSuccessTask(std::move(successTask)),
      mFailureTask(std::move(failureTask)),
      mDecoded(decoded ? std::move(decoded) : std::make_shared<DecodedFile>()) {}

DecodePlan InstallLauncherTask::decodePlan() const {
    return DecodePlan::lzma(TemporaryNames::launcherDecoded(mPathPrefix), mDecoded);
}

bool InstallLauncherTask::run(TaskRunner& runner, Platform* platform, Window& window,
                              Settings& settings, TaskPointer parent) {
    (void)parent;
    mLog << "Installing java launcher" << std::endl;
    auto closed = std::make_shared<std::atomic<bool>>(false);
    // Set before the title appears, so a close from then on is recorded.
    window.setOnClose([closed] { *closed = true; });
    window.setIndeterminate(true);
    window.setTitle("Unpacking launcher");
    mLog << "Unpacking launcher" << std::endl;
    window.setText("");
    window.setProgress(100);

    bool installed = install(platform, settings);
    // No action may outlive the run.
    window.setOnClose({});

    if (!installed) {
        // An empty hash stands for no installed launcher. Without a given text, that selects the
        // install message and flag true; a stored hash selects the update message and flag false.
        bool noneInstalled = settings.javaLauncherHash.empty();
        mFailureMessage = !mInstallFailedMessage.empty()   ? mInstallFailedMessage
                          : noneInstalled                   ? settings.msgGameLauncherInstallFailed
                                                            : settings.msgGameLauncherUpdateFailed;
        bool flag = mInstallFailedMessage.empty() ? noneInstalled : mInstallFailedFlag;
        runner.addTaskNext(mFactory.createFailMessageTask(mFailureMessage, flag), shared_from_this());
        return true;
    }
    // install() is not given the flag, so a close cannot stop the replacement; it is first read
    // here.
    if (!*closed && mSuccessTask)
        runner.addTaskNext(mSuccessTask, shared_from_this());
    else if (mFailureTask)
        runner.addTaskNext(mFailureTask, shared_from_this());
    return true;
}

bool InstallLauncherTask::install(Platform* platform, Settings& settings) {
    return platform->installation().installLauncherArchive(
        *platform, TemporaryNames::launcherDownload(mPathPrefix), TemporaryNames::launcherDecoded(mPathPrefix),
        mDecoded->whole ? mDecoded->sha1 : "", mExpectedJarHash, settings.launcherJar.getPath());
}
