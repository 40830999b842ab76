/*
 * Sends real SIGINT signals to the test process and checks which events a watch reports. Most
 * waits use a time-out of 0, so they only collect what has already arrived.
 */
#include "host/InterruptWatch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

using Event = host::InterruptWatch::Event;

// With a null new action, sigaction only reads the current one.
void (*currentHandler())(int) {
    struct sigaction action {};
    sigaction(SIGINT, nullptr, &action);
    return action.sa_handler;
}

TEST(InterruptWatchTest, InterruptsAndWakesAreReportedOnceEach) {
    void (*before)(int) = currentHandler();
    {
        host::InterruptWatch watch;
        ASSERT_TRUE(watch.active());
        EXPECT_EQ(Event::TimedOut, watch.wait(0));

        // raise() runs the handler before it returns.
        raise(SIGINT);
        // Two interrupts before one wait() leave two bytes in the pipe, which are drained together
        // as one event.
        raise(SIGINT);
        EXPECT_EQ(Event::Interrupted, watch.wait(0));
        EXPECT_EQ(Event::TimedOut, watch.wait(0));

        watch.wake();
        raise(SIGINT);
        EXPECT_EQ(Event::Interrupted, watch.wait(0));
        // The wait() before reported the interrupt and put the wake back for this one.
        EXPECT_EQ(Event::Woken, watch.wait(0));
        EXPECT_EQ(Event::TimedOut, watch.wait(0));

        std::thread waker([&] { watch.wake(); });
        EXPECT_EQ(Event::Woken, watch.wait(-1));
        waker.join();

        host::InterruptWatch second;
        EXPECT_FALSE(second.active());
        // The handler still writes to the first watch's pipe.
        raise(SIGINT);
        EXPECT_EQ(Event::TimedOut, second.wait(0));
        EXPECT_EQ(Event::Interrupted, watch.wait(0));
    }
    // The earlier disposition is back; a new watch may take over.
    EXPECT_EQ(before, currentHandler());
    host::InterruptWatch again;
    EXPECT_TRUE(again.active());
}

TEST(InterruptWatchTest, ManyWakesWithoutAWaiterDoNotBlock) {
    host::InterruptWatch watch;
    for (int i = 0; i < 200000; ++i) watch.wake();
    EXPECT_EQ(Event::Woken, watch.wait(0));
    EXPECT_EQ(Event::TimedOut, watch.wait(0));
}

}  // namespace
