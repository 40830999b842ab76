/*
 * Raises real signals, in the test process and in a forked child, to check that a watch records
 * the first one, keeps out a second watch and can still let the process die by the signal.
 */
#include "host/TerminationSignals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(TerminationSignalsTest, AnInterruptOrATerminationIsRecordedNotFatal) {
    for (int signal : {SIGINT, SIGTERM}) {
        host::TerminationSignals signals;
        ASSERT_TRUE(signals.active());
        EXPECT_EQ(0, signals.received());
        ASSERT_EQ(0, raise(signal));
        EXPECT_EQ(signal, signals.received()) << signal;
        // A second signal keeps the first.
        ASSERT_EQ(0, raise(signal == SIGINT ? SIGTERM : SIGINT));
        EXPECT_EQ(signal, signals.received());
        // Destroyed before signals at the end of the pass; being inactive, it restores nothing.
        host::TerminationSignals second;
        EXPECT_FALSE(second.active());
        EXPECT_EQ(0, second.received());
    }
    // Given back: the next watch starts with none received.
    host::TerminationSignals again;
    EXPECT_EQ(0, again.received());
}

TEST(TerminationSignalsTest, EndBySignalEndsTheProcessAsTheSignalWould) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        host::TerminationSignals signals;
        raise(SIGTERM);
        if (signals.received() == SIGTERM) signals.endBySignal(SIGTERM);
        // Reached when the signal was not recorded or did not end the child; the parent then sees
        // a normal exit and WIFSIGNALED is false.
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
}

}  // namespace
