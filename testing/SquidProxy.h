#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testing/BackgroundProcess.h"
#include "testing/TempDir.h"

namespace testing_support {

// A real proxy for tests: the system's squid (Debian's package), started in
// the foreground (-N) on 127.0.0.1 at a port of its own, and on further
// addresses of this machine when asked (a network namespace's peer, see
// NetworkNamespace). It caches nothing, tunnels CONNECT to any port and
// asks, when told, for Basic (basic_ncsa_auth) or Digest
// (digest_file_auth) credentials of one user. Everything (configuration,
// password files, logs, pid) lies in a temporary folder of its own, which
// squid's own user (cache_effective_user proxy, as squid refuses to serve
// as root) may write. The constructor waits until it accepts connections;
// the destructor stops it and its helpers, reaps it and removes the folder.
// Tests skip with reason() when available() is false. One thread.
class SquidProxy {
public:
    enum class Auth { None, Basic, Digest };
    struct Options {
        Auth auth = Auth::None;
        std::string user = "player";
        std::string password = "s3cret-Pa55";
        // Further addresses it listens on, at the same port.
        std::vector<std::string> alsoListenOn;
    };

    explicit SquidProxy(const Options& options);
    ~SquidProxy();
    SquidProxy(const SquidProxy&) = delete;
    SquidProxy& operator=(const SquidProxy&) = delete;

    bool available() const { return mPort > 0; }
    const std::string& reason() const { return mReason; }
    int port() const { return mPort; }
    // "http://ADDRESS:PORT", 127.0.0.1 by default.
    std::string url(const std::string& address = "127.0.0.1") const;
    // "http://USER:PASSWORD@ADDRESS:PORT"
    std::string urlWithCredentials(const std::string& user, const std::string& password,
                                   const std::string& address = "127.0.0.1") const;
    // One line per request it ended, in order: "RESULT/STATUS METHOD URL USER",
    // e.g. "TCP_TUNNEL/200 CONNECT 127.0.0.1:4433 player" or
    // "TCP_DENIED/407 CONNECT 127.0.0.1:4433 -". The connections that
    // checked its start are left out.
    std::vector<std::string> accessLog() const;
    // Waits until the access log holds at least count lines; true when it does.
    bool waitForLog(size_t count, std::chrono::milliseconds timeout) const;
    // Waits until the access log holds that line; true when it does.
    bool waitForLine(const std::string& line, std::chrono::milliseconds timeout) const;
    // Stops it now (a proxy that is down); its port stays known.
    void stop();

private:
    bool start(const Options& options);

    TempDir mDir;
    std::unique_ptr<BackgroundProcess> mProcess;
    int mPort = 0;
    std::string mReason;
};

}  // namespace testing_support
