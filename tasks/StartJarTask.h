#pragma once

#include "tasks/Task.h"

// The last task of a successful run: starts the launcher application given
// after "--nativePath" again, detached, with the updater's whole argument
// list (its own program path first), followed by the marker that starts the
// installed files without a hand-over when Settings says that the update
// failed (settings/HandOver.h). A start the system refuses is logged;
// the result is true in every case.
class StartJarTask : public Task {
public:
    StartJarTask(LogFile& log, TaskFactory& factory);

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             TaskPointer parent) override;
};
