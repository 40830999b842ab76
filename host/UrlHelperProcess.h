#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

#include "host/UrlConnection.h"

namespace host {

// URL connections run in a child process of this program, so that loading
// libcurl and its TLS library, and the TLS work itself, happen in an
// address space of their own. The launcher turns this on while it makes the
// Java virtual machine ahead: every thread the machine creates, and every
// symbol it looks up, waits for the dynamic loader's locks, which loading
// libcurl's thirty libraries in the same process holds for milliseconds.
//
// The helper is this program started again with what only its parent
// passes: a per-start secret in ORVANTA_URL_HELPER and the same secret on an
// inherited descriptor (3, a pipe), which it must read at once (the
// program's main hands over to serve() then). Started otherwise, with the
// variable set by hand or inherited, it is the normal program, and the
// variable is ignored. The helper reads one request on standard input and
// writes the connection's events on standard output. Peers are verified in
// the helper exactly as in-process: it inherits the environment that names
// the trust store and proxies, and is handed the proxy credentials file with
// the request (host/ProxyChoice.h); it chooses the route itself, so that
// the desktop's proxy settings and PAC files are read there, and relays the
// route's note and a proxy's refusal to this process.
class UrlHelperProcess {
public:
    // Connections made from now on in this process run in helpers started
    // from executable (this program when empty). Call before other threads
    // of the process run.
    static void enable(const std::string& executable = "");
    // Connections made from now on run in-process again.
    static void disable();
    static bool enabled();

    // How this process was started: Helper only when the variable and the
    // descriptor hold the same secret. Ignored (the variable set without
    // its descriptor and secret) removes the variable from the environment,
    // so that no child inherits it; the caller logs ignoredLine(). Call
    // once, first thing in main, before other threads run.
    enum class Start { Normal, Helper, Ignored };
    static Start checkStart();
    static const char* ignoredLine();
    // The helper's whole work: one request from standard input, its events
    // to standard output. Returns the process's exit status: 0 once an
    // outcome was written, 2 when the request could not be read, 3 when the
    // events could not be written.
    static int serve();
};

// The parent's side of one helper: start() spawns it and hands it the
// request; run() relays the helper's events to a delegate until the fetch
// has ended. A helper that ends without an outcome, or stays silent for
// longer than the request's own limits allow, is reported as a failed try.
// cancel() may be called from any thread; run() then returns without a
// further event. The destructor kills and reaps a helper still running.
class UrlHelperClient {
public:
    // Null when no helper could be started; the caller then connects
    // in-process.
    static std::unique_ptr<UrlHelperClient> start(const UrlRequest& request);
    ~UrlHelperClient();
    UrlHelperClient(const UrlHelperClient&) = delete;
    UrlHelperClient& operator=(const UrlHelperClient&) = delete;

    // Call once, on one thread.
    void run(UrlConnectionDelegate& delegate);
    void cancel();

private:
    UrlHelperClient(pid_t pid, int events, int wake, const UrlRequest& request);
    // Kills the helper unless it was reaped; then reaps it.
    void reap(bool kill);

    pid_t mPid;
    int mEvents;  // read end of the helper's standard output
    int mWakeRead;
    int mWakeWrite;  // written by cancel()
    unsigned int mSilenceMs;
    unsigned int mTryMs;
    bool mReaped = false;
    int mExitStatus = 0;
};

}  // namespace host
