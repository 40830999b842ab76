#include "testing/StallingDisplay.h"

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testing_support {

StallingDisplay::StallingDisplay() {
    for (int n = 1300; n < 1400 && mFd < 0; ++n) {
        const std::string number = std::to_string(n);
        // Not a display in use by a server with a socket file either.
        if (std::filesystem::exists("/tmp/.X11-unix/X" + number)) continue;
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        const std::string name = "/tmp/.X11-unix/X" + number;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Abstract: the name follows a leading zero byte.
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 16) == 0) {
            mFd = fd;
            mDisplay = ":" + number;
        } else {
            close(fd);
        }
    }
}

StallingDisplay::~StallingDisplay() {
    if (mFd >= 0) close(mFd);
}

}  // namespace testing_support
