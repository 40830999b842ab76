#include "host/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

TEST(RunLoopTest, StopBeforeRunIsNotLost) {
    host::RunLoop loop;
    loop.stop();
    loop.run();  // would block forever if the stop were lost
    SUCCEED();
}

TEST(RunLoopTest, StopFromAnotherThreadEndsRun) {
    // The worker stops the loop as soon as it starts, which may be before or
    // after run() has begun; either way run() must return.
    for (int i = 0; i < 200; ++i) {
        host::RunLoop loop;
        auto worker = std::async(std::launch::async, [&loop] { loop.stop(); });
        loop.run();
        worker.wait();
    }
}

struct Counter {
    std::thread::id performedOn;
    std::atomic<int> count{0};
    host::RunLoop* loop = nullptr;
};

void countAndStop(void* info) {
    auto* counter = static_cast<Counter*>(info);
    counter->performedOn = std::this_thread::get_id();
    if (++counter->count == 1) counter->loop->stop();
}

TEST(RunLoopTest, SignalledSourceIsPerformedOnTheLoopThread) {
    host::RunLoop loop;
    Counter counter;
    counter.loop = &loop;
    std::size_t source = loop.addSource(&countAndStop, &counter);
    auto worker = std::async(std::launch::async, [&loop, source] { loop.signal(source); });
    loop.run();
    worker.wait();
    EXPECT_EQ(1, counter.count.load());
    EXPECT_EQ(std::this_thread::get_id(), counter.performedOn);
}

TEST(RunLoopTest, UnsignalledSourceIsNeverPerformed) {
    host::RunLoop loop;
    Counter counter;
    counter.loop = &loop;
    loop.addSource(&countAndStop, &counter);
    loop.signal(42);  // unknown index: ignored
    loop.stop();
    loop.run();
    EXPECT_EQ(0, counter.count.load());
}

}  // namespace
