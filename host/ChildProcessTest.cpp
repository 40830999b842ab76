#include "host/ChildProcess.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

#include "testing/TempDir.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Waits until the condition holds or ten seconds have passed.
template <typename Condition>
bool waitUntil(Condition condition) {
    // The steady clock keeps the deadline right when the system time is changed during a run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether the process is still known to the system, zombies included.
bool processExists(pid_t pid) {
    // A zombie keeps its /proc entry until its parent has waited for it, so a missing entry proves
    // that the child ended and was reaped.
    return fs::exists("/proc/" + std::to_string(pid));
}

TEST(ChildProcessTest, PassesArgumentsVerbatimWithoutAShell) {
    TempDir temp;
    host::ChildProcessError error;
    const std::string out = temp.file("args");
    // With sh -c the first argument after the script becomes $0 and the rest $1 onwards. So "zero"
    // is printed first, and out serves twice: as the redirection target $1 and as the first value
    // of "$@".
    ASSERT_TRUE(host::startChildProcess(
        "/bin/sh",
        {"-c", "printf '[%s]\\n' \"$0\" \"$@\" > \"$1\"", "zero", out, "a b", "$(touch injected)", "", "*"},
        temp.path(), true, error))
        << error.reason;
    EXPECT_EQ("[zero]\n[" + out + "]\n[a b]\n[$(touch injected)]\n[]\n[*]\n", readFile(out));
    // The child runs in temp, so a shell that expanded $(touch injected) would have left the file
    // there.
    EXPECT_FALSE(fs::exists(temp.file("injected")));
}

TEST(ChildProcessTest, WaitsForExitAndReapsTheChild) {
    TempDir temp;
    host::ChildProcessError error;
    ASSERT_TRUE(host::startChildProcess(
        "/bin/sh", {"-c", "echo $$ > \"$0\"; sleep 0.2; echo done >> \"$0\"", temp.file("marker")}, "", true,
        error));
    std::string content = readFile(temp.file("marker"));
    ASSERT_NE(std::string::npos, content.find("done")) << "returned before the child ended";
    // atoi stops at the line break, so a file holding "123", a line break and "done" gives 123.
    pid_t child = std::atoi(content.c_str());
    EXPECT_FALSE(processExists(child)) << "child left as a zombie";
}

TEST(ChildProcessTest, AChildNotWaitedForIsReaped) {
    TempDir temp;
    host::ChildProcessError error;
    const std::string marker = temp.file("pid");
    ASSERT_TRUE(host::startChildProcess(
        "/bin/sh", {"-c", "echo $$ > \"$0.part\" && mv \"$0.part\" \"$0\"", marker}, "", false, error));
    // The id is written under the .part name and then renamed, so once marker exists it holds the
    // whole number.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(marker); }));
    pid_t child = std::atoi(readFile(marker).c_str());
    // An unreadable id would become 0, for which /proc has no entry, and the check below would
    // pass without proving anything.
    ASSERT_GT(child, 0);
    EXPECT_TRUE(waitUntil([&] { return !processExists(child); })) << "child left as a zombie";
}

TEST(ChildProcessTest, StartsInTheWorkingDirectoryAndKeepsTheEnvironment) {
    TempDir temp;
    fs::create_directories(temp.file("work"));
    fs::create_directories(temp.file("bin"));
    ASSERT_TRUE(writeFile(temp.file("bin/tool"), "#!/bin/sh\npwd -P > here\necho \"$ORVANTA_TEST_VALUE\" >> here\n"));
    fs::permissions(temp.file("bin/tool"), fs::perms(0755));
    setenv("ORVANTA_TEST_VALUE", "inherited", 1);

    // The relative executable is found from here, not from the working directory.
    const fs::path here = fs::current_path();
    fs::current_path(temp.path());
    host::ChildProcessError error;
    bool started = host::startChildProcess("bin/tool", {}, "work", true, error);
    // The current directory belongs to the whole process, so it is put back before the assertions,
    // which may leave the test early.
    fs::current_path(here);
    unsetenv("ORVANTA_TEST_VALUE");

    ASSERT_TRUE(started) << error.reason;
    EXPECT_EQ(fs::canonical(temp.file("work")).string() + "\ninherited\n", readFile(temp.file("work/here")));
}

TEST(ChildProcessTest, ReportsWhyAStartFailed) {
    TempDir temp;
    ASSERT_TRUE(writeFile(temp.file("plain"), "#!/bin/sh\n"));
    fs::permissions(temp.file("plain"), fs::perms(0644));
    fs::create_directory(temp.file("dir"));

    struct Case {
        std::string path;
        std::string workingDirectory;
        std::string reason;
    };
    // In the last two cases /bin/sh itself can be started, so the reason must name the working
    // directory and not the program.
    const Case cases[] = {
        {temp.file("missing"), "", "No such file or directory: " + temp.file("missing")},
        {temp.file("plain"), "", "Permission denied: " + temp.file("plain")},
        {temp.file("dir"), "", "Permission denied: " + temp.file("dir")},
        {"", "", "No such file or directory: "},
        {"/bin/sh", temp.file("nowhere"), "No such file or directory: " + temp.file("nowhere")},
        {"/bin/sh", temp.file("plain"), "Not a directory: " + temp.file("plain")},
    };
    for (const Case& c : cases) {
        host::ChildProcessError error;
        EXPECT_FALSE(host::startChildProcess(c.path, {"-c", "exit 0"}, c.workingDirectory, true, error))
            << c.path;
        EXPECT_EQ("LaunchFailed", error.name) << c.path;
        EXPECT_EQ(c.reason, error.reason) << c.path << " in " << c.workingDirectory;
    }
}

}  // namespace

namespace {

TEST(ChildProcessTest, RunReportsTheExitCodeAndEndsAChildAtTheLimit) {
    host::ChildProcessError error;
    int code = 99;
    ASSERT_TRUE(host::runChildProcess("/bin/sh", {"-c", "echo noise; echo more >&2; exit 3"},
                                      std::chrono::seconds(30), code, error))
        << error.reason;
    EXPECT_EQ(3, code);
    ASSERT_TRUE(host::runChildProcess("/bin/sh", {"-c", "exit 0"}, std::chrono::seconds(30), code, error));
    EXPECT_EQ(0, code);
    // A child that would run for a minute is killed at the limit.
    ASSERT_TRUE(host::runChildProcess("/bin/sleep", {"60"}, std::chrono::milliseconds(100), code, error));
    EXPECT_EQ(-1, code);
    EXPECT_FALSE(host::runChildProcess("/nonexistent/tool", {}, std::chrono::seconds(1), code, error));
    EXPECT_EQ("LaunchFailed", error.name);
}

}  // namespace
