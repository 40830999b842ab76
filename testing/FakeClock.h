#pragma once

#include <functional>
#include <memory>

namespace testing_support {

// A clock a test sets by hand (seconds since 1970), for code that takes
// its clock injected: no waiting, no change of the system's time. The
// function it hands out shares its time and may outlive it.
class FakeClock {
public:
    explicit FakeClock(long long now) : mNow(std::make_shared<long long>(now)) {}
    void set(long long now) { *mNow = now; }
    void advance(long long seconds) { *mNow += seconds; }
    long long now() const { return *mNow; }
    std::function<long long()> function() const {
        std::shared_ptr<long long> now = mNow;
        return [now] { return *now; };
    }

private:
    std::shared_ptr<long long> mNow;
};

}  // namespace testing_support
