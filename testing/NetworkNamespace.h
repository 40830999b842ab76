#pragma once

#include <string>
#include <vector>

namespace testing_support {

// A network namespace of the test's own, joined to this machine's by a
// pair of virtual links: hostAddress() is this side's end, the one address
// of this machine that processes inside can reach. Inside, 127.0.0.1 is the
// namespace's own loopback, where nothing of the test listens: a server on
// this machine's loopback is out of reach from there except through a
// proxy listening at hostAddress(). Needs root and ip(8); available() is
// false otherwise, with reason(). The destructor removes the links and the
// namespace (a process still inside keeps only its own loopback). One
// thread.
class NetworkNamespace {
public:
    NetworkNamespace();
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool available() const { return mReady; }
    const std::string& reason() const { return mReason; }
    const std::string& hostAddress() const { return mHostAddress; }
    // argv run inside the namespace (through nsenter, which execs it: the
    // process is argv's own).
    std::vector<std::string> inside(const std::vector<std::string>& argv) const;

private:
    std::string mName;
    std::string mLink;  // this side's end
    std::string mHostAddress;
    bool mCreated = false;
    bool mReady = false;
    std::string mReason;
};

}  // namespace testing_support
