/*
 * Runs StartJarTask against a real launch: the fixture writes a small application bundle whose
 * executable is a shell script, and the tests compare what that script recorded and what the task
 * logged. runWith() builds Settings and a runner around one call of run(). The launched script is
 * a separate process that may still be working when run() returns, so a test calls waitForRecord()
 * before it reads the record.
 */
#include "tasks/StartJarTask.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <list>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "settings/Settings.h"
#include "tasks/DefualtTaskFactory.h"
#include "tasks/TaskRunner.h"
#include "testing/RecordingWindow.h"
#include "testing/StubPlatform.h"
#include "testing/TempDir.h"
#include "util/LogFile.h"

namespace {

using testing_support::readFile;
using testing_support::readLines;
using testing_support::RecordingWindow;
using testing_support::StubPlatform;
using testing_support::TempDir;
using testing_support::writeFile;
using Lines = std::vector<std::string>;

// A launcher bundle whose executable records its arguments, one a line, in
// record.txt; the record appears whole once the detached program is done.
class StartJarTaskTest : public ::testing::Test {
protected:
    StartJarTaskTest() {
        platform.applicationDir = dir.path();
        platform.appDataFolder = dir.path();
        platform.executable = dir.file("launcher");
        std::filesystem::create_directories(bundle + "/Contents/MacOS");
        writeFile(bundle + "/Contents/Info.plist",
                  "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                  "<string>launcher</string></dict></plist>\n");
        std::string script = bundle + "/Contents/MacOS/launcher";
        // The lines go to record.txt.tmp first and mv renames it within the same directory, so a
        // poll that finds record.txt never meets a half-written list.
        writeFile(script, "#!/bin/sh\nout='" + record +
                              "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
                              "mv \"$out.tmp\" \"$out\"\n");
        // The script is started as a program, which needs the execute permission that a newly
        // written file lacks.
        chmod(script.c_str(), 0755);
    }

    // Runs one StartJarTask with these process arguments; returns its lines.
    Lines runWith(std::list<std::string> arguments, bool* result = nullptr) {
        Settings settings(&platform, arguments);
        Platform* base = &platform;
        TaskRunner runner(base, window, settings);
        TaskPointer task = factory.createStartJarTask();
        // Called directly and not through runTasks(), so that the result can be handed back and
        // the queue must still be empty afterwards.
        bool ran = task->run(runner, base, window, settings, TaskPointer());
        if (result != nullptr) *result = ran;
        EXPECT_TRUE(runner.entries().empty()) << "queues nothing";
        return readLines(dir.file("log.txt"));
    }

    // Polls every 10 ms and gives up with false after 20 seconds, so a launch that never records
    // fails the test and does not hang it.
    bool waitForRecord() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(record)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Declared first because the initializers below call dir.file(); it is also destroyed last,
    // after the log.
    TempDir dir;
    std::string bundle = dir.file("Orvanta.app");
    std::string record = dir.file("record.txt");
    LogFile log{dir.file("log.txt"), false, false};
    DefualtTaskFactory factory{log};
    StubPlatform platform;
    RecordingWindow window;
};

TEST_F(StartJarTaskTest, StartsTheBundleAfterTheFirstNativePathWithTheWholeList) {
    const std::string updater = dir.file("Updater.app/Contents/MacOS/nativeUpdater");
    bool result = false;
    // Two "--nativePath" pairs: the first decides what is started, yet both must arrive in the
    // recorded arguments.
    Lines lines = runWith({updater, "--nativePath", bundle, "--nativePath", dir.file("other.app"),
                           "--workDir", dir.path()},
                          &result);
    EXPECT_TRUE(result);
    EXPECT_EQ(Lines{"Starting application: " + bundle}, lines);
    ASSERT_TRUE(waitForRecord());
    // --workDir's value was rewritten to a full path by Settings.
    EXPECT_EQ((Lines{updater, "--nativePath", bundle, "--nativePath", dir.file("other.app"),
                     "--workDir", std::filesystem::canonical(dir.path()).string()}),
              readLines(record));
}

TEST_F(StartJarTaskTest, WithoutAnApplicationPathNothingStarts) {
    const std::string updater = dir.file("nativeUpdater");
    // One list for each half of the task's check: the option without a value, then no such option
    // at all.
    for (const auto& arguments : {std::list<std::string>{updater, "--nativePath"},
                                  std::list<std::string>{updater, "--clean"}}) {
        // Each case begins without a log file, so the line compared below was written by that
        // case.
        std::filesystem::remove(dir.file("log.txt"));
        LogFile fresh(dir.file("log.txt"), false, false);
        DefualtTaskFactory freshFactory(fresh);
        std::list<std::string> args = arguments;
        Settings settings(&platform, args);
        Platform* base = &platform;
        TaskRunner runner(base, window, settings);
        EXPECT_TRUE(freshFactory.createStartJarTask()->run(runner, base, window, settings, {}));
        EXPECT_EQ(Lines{"Can't start the application..."}, readLines(dir.file("log.txt")));
    }
}

TEST_F(StartJarTaskTest, AStartTheSystemRefusesIsLogged) {
    // Nothing creates this bundle, so the launch fails after the "Starting" line has been logged,
    // which gives two lines in this order.
    const std::string missing = dir.file("Missing.app");
    bool result = false;
    Lines lines = runWith({dir.file("nativeUpdater"), "--nativePath", missing}, &result);
    EXPECT_TRUE(result);
    EXPECT_EQ((Lines{"Starting application: " + missing, "Could not start the application: " + missing}),
              lines);
}

}  // namespace
