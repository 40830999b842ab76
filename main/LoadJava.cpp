/*
 * Picks the caller's preparation or builds its own, starts the worker, blocks in the run loop,
 * then turns the worker's outcome into a message box, a process exit or the return value.
 */
#include "main/LoadJava.h"

#include <cstdlib>
#include <optional>
#include <ostream>

#include "host/RunLoop.h"
#include "main/JavaPreparation.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "util/File.h"
#include "util/LogFile.h"

void dummyCallback(void* info) { (void)info; }

bool loadJava(File& library, File& javaHome, LogFile& log, Settings& settings,
              Platform* platform, JavaPreparation* prepared) {
    // Stays empty when the caller passes an object; declared at this level so that one built below
    // lives until the function returns.
    std::optional<JavaPreparation> own;
    if (prepared == nullptr)
        prepared = &own.emplace(library, javaHome, settings, "", platform->getAppDataFolder());
    if (!prepared->startWorker()) {
        log << "Failed to start the Java thread: " << prepared->workerError() << std::endl;
        platform->showMessageBox(settings.msgRuntimeStartFailed, settings);
        return false;
    }
    host::RunLoop runLoop;
    prepared->run(log, runLoop);
    // Never signalled: on macOS a loop without sources would return at once.
    runLoop.addSource(&dummyCallback, nullptr);
    runLoop.run();
    // Message boxes belong to the first thread.
    JavaOutcome outcome = prepared->finish();
    if (!outcome.message.empty()) platform->showMessageBox(outcome.message, settings);
    if (outcome.exitProcess) std::exit(-1);
    // An empty message means success; with exitProcess set, this line is not reached.
    return outcome.message.empty();
}
