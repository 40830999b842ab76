#pragma once

#include <string>

namespace testing_support {

// A display that accepts connections and never answers them, as a wedged
// display server does: a listening socket in the abstract name space where
// X clients look first, so no file is created. Closed when the object ends.
class StallingDisplay {
public:
    StallingDisplay();
    ~StallingDisplay();
    StallingDisplay(const StallingDisplay&) = delete;
    StallingDisplay& operator=(const StallingDisplay&) = delete;

    bool available() const { return mFd >= 0; }
    // ":N", for DISPLAY.
    const std::string& display() const { return mDisplay; }

private:
    int mFd = -1;
    std::string mDisplay;
};

}  // namespace testing_support
