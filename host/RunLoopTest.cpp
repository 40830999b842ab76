#include "host/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

// A source that counts its performs, notes the thread, and stops the loop
// at its limit (or re-signals itself until then, when asked).
struct Counter {
    host::RunLoop* loop = nullptr;
    int stopAt = 1;
    bool resignal = false;
    std::size_t source = 0;
    std::atomic<int> count{0};
    std::thread::id performedOn;
    std::promise<void> performed;
};

void count(void* info) {
    auto* counter = static_cast<Counter*>(info);
    counter->performedOn = std::this_thread::get_id();
    const int now = ++counter->count;
    if (now == 1) counter->performed.set_value();
    if (now >= counter->stopAt)
        counter->loop->stop();
    else if (counter->resignal)
        counter->loop->signal(counter->source);
}

void nothing(void*) {}

// A stop that arrives before run() is kept: run() returns without
// performing what was signalled, and the loop stays stopped after it.
TEST(RunLoopTest, AStopBeforeRunIsKeptAndTheLoopStaysStopped) {
    host::RunLoop loop;
    Counter counter;
    counter.loop = &loop;
    const std::size_t source = loop.addSource(&count, &counter);
    loop.signal(source);
    loop.stop();
    loop.run();
    EXPECT_EQ(0, counter.count.load());
    loop.signal(source);
    loop.run();
    EXPECT_EQ(0, counter.count.load());
}

// Another thread signals, whether run() has begun or not, and stops the
// loop once the source was performed: it is performed exactly once, on the
// loop's thread, and run() returns.
TEST(RunLoopTest, ASourceSignalledFromAnotherThreadIsPerformedOnTheLoopsThread) {
    for (int i = 0; i < 200; ++i) {
        host::RunLoop loop;
        Counter counter;
        counter.loop = &loop;
        counter.stopAt = 2;  // the worker stops it
        const std::size_t source = loop.addSource(&count, &counter);
        std::future<void> performed = counter.performed.get_future();
        auto worker = std::async(std::launch::async, [&loop, source, &performed] {
            loop.signal(source);
            performed.wait();
            loop.stop();
        });
        loop.run();
        worker.wait();
        ASSERT_EQ(1, counter.count.load()) << i;
        ASSERT_EQ(std::this_thread::get_id(), counter.performedOn) << i;
    }
}

// Signals before a perform count once (sources are performed in the order
// they were added); a source may signal itself again from its callback and
// is performed again; an unknown index is ignored.
TEST(RunLoopTest, SignalsCoalesceAndASourceMaySignalItself) {
    {
        host::RunLoop loop;
        Counter signalled;
        signalled.loop = &loop;
        signalled.stopAt = 100;
        Counter stopper;
        stopper.loop = &loop;
        const std::size_t source = loop.addSource(&count, &signalled);
        const std::size_t stop = loop.addSource(&count, &stopper);
        loop.signal(42);
        for (int i = 0; i < 5; ++i) loop.signal(source);
        loop.signal(stop);
        loop.run();
        EXPECT_EQ(1, signalled.count.load());
        EXPECT_EQ(1, stopper.count.load());
    }
    host::RunLoop loop;
    Counter counter;
    counter.loop = &loop;
    counter.stopAt = 3;
    counter.resignal = true;
    loop.addSource(&nothing, nullptr);
    counter.source = loop.addSource(&count, &counter);
    loop.signal(counter.source);
    loop.run();
    EXPECT_EQ(3, counter.count.load());
}

}  // namespace
