/*
 * Tests the lock within one process and across a fork, where the holder is killed instead of
 * ending normally.
 */
#include "host/FileLock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/TempDir.h"

namespace {

using testing_support::TempDir;

TEST(FileLockTest, OneHolderAtATimeAndReleasedWhenItEnds) {
    TempDir temp;
    const std::string path = temp.file("install.lock");
    {
        // The inner scope ends the first lock, so the one taken after it must succeed on the same
        // file.
        host::FileLock first(path);
        ASSERT_TRUE(first.held());
        host::FileLock second(path);
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(second.busy());
    }
    host::FileLock again(path);
    EXPECT_TRUE(again.held());
    // A directory is locked itself; nothing is created in it.
    host::FileLock folder(temp.path());
    EXPECT_TRUE(folder.held());
    EXPECT_FALSE(host::FileLock(temp.path()).held());
    host::FileLock missing(temp.file("missing/install.lock"));
    EXPECT_FALSE(missing.held());
    EXPECT_FALSE(missing.busy()) << "a path that cannot be opened is not a lock held by another";
}

TEST(FileLockTest, ADeadHolderReleasesIt) {
    TempDir temp;
    const std::string path = temp.file("install.lock");
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child takes the lock, reports the outcome as one byte and then sleeps, still holding
        // it.
        host::FileLock held(path);
        char byte = held.held() ? '1' : '0';
        if (write(ready[1], &byte, 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    // With the parent's write end closed, the read below returns 0 instead of hanging if the child
    // ends without writing.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(1, read(ready[0], &byte, 1));
    close(ready[0]);
    EXPECT_EQ('1', byte);
    EXPECT_FALSE(host::FileLock(path).held()) << "held by the child";
    kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child ensures that its descriptors are closed before the lock is tried
    // again.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(host::FileLock(path).held());
}

}  // namespace
