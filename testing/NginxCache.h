#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testing/BackgroundProcess.h"
#include "testing/TempDir.h"

namespace testing_support {

// A real caching server for tests: the system's nginx (Debian's
// nginx-light) with proxy_cache in front of a loopback origin that speaks
// plain HTTP (an HttpsTestServer without TLS). It listens with TLS on
// 127.0.0.1 at a port of its own, with a throw-away certificate for
// 127.0.0.1 and localhost (caBundlePath(), for ORVANTA_CA_BUNDLE), and
// keeps everything (configuration, cache, temporary files, logs, pid) in a
// temporary folder of its own. Answers of 200 are cached for ten minutes
// whatever their caching headers say; concurrent misses of one file make
// one request to the origin (proxy_cache_lock), and byte ranges are served
// from the cached copy (proxy_force_ranges). The constructor starts it
// and waits until it accepts connections; the destructor stops it (its
// workers too), reaps it and removes the folder. Tests skip with reason()
// when available() is false (no nginx, or it could not start). One thread.
class NginxCache {
public:
    explicit NginxCache(int originPort);
    ~NginxCache();
    NginxCache(const NginxCache&) = delete;
    NginxCache& operator=(const NginxCache&) = delete;

    bool available() const { return mPort > 0; }
    const std::string& reason() const { return mReason; }
    int port() const { return mPort; }
    // "127.0.0.1:PORT"
    std::string hostAndPort() const;
    // "https://127.0.0.1:PORT" + path
    std::string url(const std::string& path) const;
    std::string caBundlePath() const { return mDir.file("cert.pem"); }
    // One line per answered request, in order: "STATUS CACHE METHOD URI",
    // CACHE being nginx's cache status (HIT, MISS, EXPIRED, ... or "-").
    std::vector<std::string> accessLog() const;

private:
    bool start(int originPort);
    void stop();

    TempDir mDir;
    std::unique_ptr<BackgroundProcess> mProcess;
    int mPort = 0;
    std::string mReason;
};

}  // namespace testing_support
