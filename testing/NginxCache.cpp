/*
 * Runs nginx as a child process that serves TLS on a loopback port and caches what the origin
 * answers. The constructor makes one certificate, then calls start() with a fresh port until nginx
 * accepts a connection or the attempts run out. A port above 0 is the sign of success. The
 * configuration, certificate, logs and pid file share one temporary folder, through which start()
 * and stop() also learn how nginx fares.
 */
#include "testing/NginxCache.h"

#include "testing/LoopbackPort.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace testing_support {

namespace {

const char kNginx[] = "/usr/sbin/nginx";

// The text depends on the port, so start() writes it anew for each attempt. The pid path must stay
// the one stop() reads, and the error log the one the failure reasons quote.
std::string configuration(const std::string& dir, int port, int originPort) {
    // Started as root, the workers would switch to a user that cannot
    // write this folder: they stay root here.
    std::string user = ::geteuid() == 0 ? "user root;\n" : "";
    // With daemon off the master stays the child that was started; if it went to the background,
    // the child would end at once and start() would take that for a failure.
    return user +
           "daemon off;\n"
           "worker_processes 1;\n"
           "pid " + dir + "/nginx.pid;\n"
           "error_log " + dir + "/error.log info;\n"
           "events { worker_connections 256; }\n"
           "http {\n"
           "  log_format ov '$status $upstream_cache_status $request_method $uri';\n"
           "  access_log " + dir + "/access.log ov;\n"
           "  client_body_temp_path " + dir + "/client_body;\n"
           "  proxy_temp_path " + dir + "/proxy_temp;\n"
           "  fastcgi_temp_path " + dir + "/fastcgi_temp;\n"
           "  uwsgi_temp_path " + dir + "/uwsgi_temp;\n"
           "  scgi_temp_path " + dir + "/scgi_temp;\n"
           "  proxy_cache_path " + dir + "/cache levels=1:2 keys_zone=ov:1m max_size=1g inactive=10m;\n"
           "  server {\n"
           "    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n"
           "    ssl_certificate " + dir + "/cert.pem;\n"
           "    ssl_certificate_key " + dir + "/key.pem;\n"
           "    location / {\n"
           "      proxy_pass http://127.0.0.1:" + std::to_string(originPort) + ";\n"
           "      proxy_http_version 1.1;\n"
           "      proxy_cache ov;\n"
           "      proxy_cache_valid 200 10m;\n"
           "      proxy_ignore_headers Cache-Control Expires;\n"
           "      proxy_force_ranges on;\n"
           "      proxy_cache_lock on;\n"
           "      proxy_cache_lock_timeout 60s;\n"
           "      proxy_cache_lock_age 60s;\n"
           "    }\n"
           "  }\n"
           "}\n";
}

}  // namespace

NginxCache::NginxCache(int originPort) {
    if (::access(kNginx, X_OK) != 0) {
        mReason = std::string(kNginx) + " is not installed (scripts/install-deps.sh installs nginx-light)";
        return;
    }
    // The -nodes option leaves the key without a passphrase, which nginx could not ask for here,
    // and -subj keeps openssl from prompting for a name. The subjectAltName entries let clients
    // verify both the address and localhost.
    if (runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                   " -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
                   " -keyout '" + mDir.file("key.pem") + "' -out '" + mDir.file("cert.pem") +
                   "' >/dev/null 2>&1") != 0) {
        mReason = "openssl could not make a certificate";
        return;
    }
    // A port that another process takes between the pick and nginx's
    // listen makes nginx end: then another port is tried.
    for (int attempt = 0; attempt < 5 && mPort == 0; ++attempt) {
        if (start(originPort)) return;
    }
    // start() sets a reason only when nginx ended by itself. After other failures, such as ten
    // seconds without an accepted connection, the reason may still be empty and the log is quoted
    // here.
    if (mReason.empty()) mReason = "nginx did not start: " + readFile(mDir.file("error.log"));
}

// Runs before the members are destroyed, so nginx has been told to end while its folder still
// exists.
NginxCache::~NginxCache() { stop(); }

bool NginxCache::start(int originPort) {
    int port = freeLoopbackPort();
    if (port == 0) return false;
    if (!writeFile(mDir.file("nginx.conf"), configuration(mDir.path(), port, originPort))) return false;
    // The -e option names the error log for messages that come before the configuration has been
    // read.
    mProcess = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{kNginx, "-p", mDir.path(), "-c", mDir.file("nginx.conf"), "-e",
                                 mDir.file("error.log")},
        std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/bin"});
    if (!mProcess->started()) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Looked at in each round, so that a failed start is reported at once and not after the
        // ten seconds.
        if (!mProcess->running()) {
            mReason = "nginx ended at start: " + readFile(mDir.file("error.log"));
            mProcess.reset();
            return false;
        }
        if (acceptsConnections(port)) {
            mPort = port;
            // An earlier attempt may have left its reason here.
            mReason.clear();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return false;
}

void NginxCache::stop() {
    if (!mProcess) return;
    // The master ends its workers on a TERM; a KILL would leave them behind.
    std::string pid = readFile(mDir.file("nginx.pid"));
    if (!pid.empty()) ::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
    mProcess->waitForExit(std::chrono::seconds(10));
    mProcess.reset();
}

// Means something only when available() is true: before that the port is 0.
std::string NginxCache::hostAndPort() const { return "127.0.0.1:" + std::to_string(mPort); }

// The path is appended as it is, so it must bring its own leading slash.
std::string NginxCache::url(const std::string& path) const { return "https://" + hostAndPort() + path; }

// nginx writes a request's line when it has finished with it, which can be shortly after the
// client has read the answer.
std::vector<std::string> NginxCache::accessLog() const { return readLines(mDir.file("access.log")); }

}  // namespace testing_support
