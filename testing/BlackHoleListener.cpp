#include "testing/BlackHoleListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support {

namespace {

constexpr int kMaxFillers = 64;
// A connect to a queue with room completes at once on loopback; one that
// has not completed within this long found the queue full.
constexpr int kConnectWaitMs = 300;

// Starts a non-blocking connect to port; true when it completed within the
// wait. fd receives the socket either way (-1 when none could be made).
bool connectsAtOnce(int port, int& fd) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd wait{fd, POLLOUT, 0};
    if (poll(&wait, 1, kConnectWaitMs) != 1) return false;
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

BlackHoleListener::BlackHoleListener() {
    mListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mListenFd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(mListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(mListenFd, 0) != 0 ||
        getsockname(mListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    int port = ntohs(address.sin_port);
    for (int i = 0; i < kMaxFillers; ++i) {
        int fd = -1;
        bool connected = connectsAtOnce(port, fd);
        if (fd >= 0) mFillers.push_back(fd);
        if (!connected) {
            mPort = port;  // the queue is full: later connects hang
            return;
        }
    }
}

BlackHoleListener::~BlackHoleListener() {
    for (int fd : mFillers) close(fd);
    if (mListenFd >= 0) close(mListenFd);
}

std::string BlackHoleListener::hostAndPort() const { return "127.0.0.1:" + std::to_string(mPort); }

}  // namespace testing_support
