#pragma once

#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <thread>

class File;
class LogFile;
class Settings;

namespace host {
class RunLoop;
}

// What the first thread still has to do once the Java worker has ended:
// tell the player why the game did not start, and end the process.
struct JavaOutcome {
    std::string message;  // shown when not empty
    bool exitProcess = false;
};

// The in-process Java start, begun before it is decided: the constructor
// starts a worker thread that loads the runtime's library and creates the
// virtual machine in the start directory (the process's current directory
// changes then), while the first thread goes on to fetch the manifest. The
// same worker, started by startWorker() once the start is decided, is the
// start without a head start.
// The worker's log lines are held back until run(), so the log reads as if
// every step ran after the decision; when no start follows, the destructor
// has the worker destroy the machine it may have made, and waits for it.
//
// A virtual machine may end the whole process while it is being made (a
// broken runtime does). Made ahead, that would come before the decision and
// so before any hand-over to the updater that could repair it. So a start
// that begins early leaves a marker file while the machine is being made;
// while the marker is there, starts begin only once the start is decided,
// and the marker goes once a machine has been made or refused.
//
// Owned and called by the first thread only. The worker keeps copies of
// what it needs from Settings, and writes to the log only after run(),
// while the first thread runs the loop.
class JavaPreparation {
public:
    // library and javaHome as the in-process start computes them; relative
    // paths are resolved now, against the current directory. With a marker
    // path the worker begins at once, unless that marker is there already
    // or cannot be made; otherwise it waits for startWorker(). With a data
    // folder, the machine uses or writes the launcher's class-data archive
    // there (ClassDataArchive). Call before any other thread of the process
    // runs.
    JavaPreparation(const File& library, const File& javaHome, Settings& settings,
                    const std::string& markerPath = "", const std::string& dataFolder = "");
    ~JavaPreparation();
    JavaPreparation(const JavaPreparation&) = delete;
    JavaPreparation& operator=(const JavaPreparation&) = delete;

    // Starts the worker unless it runs; false when no thread could be
    // started, workerError() then says why.
    bool startWorker();
    const std::string& workerError() const { return mWorkerError; }

    // Blocks until the worker has loaded the runtime's library, or failed
    // to. Loading another large library meanwhile would only queue behind
    // the same loader lock and delay the machine.
    void awaitLibrary();

    // The start is decided (the worker runs): the worker writes its held-back lines to log,
    // runs the Java launcher's main (or reports the failure) and stops loop
    // when it ends. Call once, then run the loop, then finish().
    void run(LogFile& log, host::RunLoop& loop);
    // Waits for the worker and returns what is left for the first thread.
    JavaOutcome finish();

private:
    enum class Decision { Open, Run, Abandon };

    void work();
    // The machine is made or refused: what the marker guards is over.
    void removeMarker();
    // Makes the start directory current unless the start was abandoned.
    bool enterStartDirectory();
    // Blocks until the first thread has decided.
    Decision awaitDecision();

    // Copies for the worker, fixed before it starts.
    const std::string mLibraryPath;
    const std::string mJavaHomePath;
    const std::string mJarPath;
    const std::string mStartDir;
    const std::string mMainClass;
    const std::list<std::string> mJavaArguments;
    const std::string mRuntimeStartFailed;
    const std::string mGameLauncherStartFailed;
    const std::string mMarkerPath;
    const std::string mDataFolder;
    const std::string mJarHash;

    std::mutex mMutex;
    std::condition_variable mDecided;  // signalled on a decision and once the library was tried
    // Guarded by mMutex:
    Decision mDecision = Decision::Open;
    bool mLibraryTried = false;
    LogFile* mLog = nullptr;
    host::RunLoop* mLoop = nullptr;

    JavaOutcome mOutcome;  // written by the worker, read after the join
    std::string mWorkerError;
    std::thread mWorker;  // last: starts once everything above exists
};
