#pragma once

#include <string>
#include <vector>

namespace testing_support {

// A TCP port on 127.0.0.1 whose connections are never answered: the
// listener's accept queue is filled and never drained, so the kernel drops
// every further SYN and a client's connect hangs until its own limit, as
// behind a firewall that drops packets. The constructor sets it up; the
// destructor closes every socket. A listener that could not be set up has
// port() 0.
class BlackHoleListener {
public:
    BlackHoleListener();
    ~BlackHoleListener();
    BlackHoleListener(const BlackHoleListener&) = delete;
    BlackHoleListener& operator=(const BlackHoleListener&) = delete;

    int port() const { return mPort; }
    // "127.0.0.1:PORT"
    std::string hostAndPort() const;

private:
    int mListenFd = -1;
    int mPort = 0;
    std::vector<int> mFillers;  // the connections that fill the queue
};

}  // namespace testing_support
