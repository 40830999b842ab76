#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace host {

// Error codes a connection reports, as the platform's URL loading names them.
enum UrlError : int {
    kUrlErrorUnknown = -1,
    kUrlErrorCancelled = -999,
    kUrlErrorTimedOut = -1001,
    kUrlErrorUnsupportedURL = -1002,
    kUrlErrorCannotFindHost = -1003,
    kUrlErrorCannotConnectToHost = -1004,
    kUrlErrorNetworkConnectionLost = -1005,
    kUrlErrorTooManyRedirects = -1007,
    kUrlErrorBadServerResponse = -1011,
    kUrlErrorSecureConnectionFailed = -1200,
    kUrlErrorServerCertificateUntrusted = -1202,
};

// What one connection sends.
struct UrlRequest {
    std::string url;
    std::string method = "GET";
    // Sent in this order; an empty value sends the header with no value.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent when not empty
    // A try fails with kUrlErrorTimedOut once it has seen no progress
    // (connecting included) for this long.
    unsigned int timeoutMs = 60000;
};

// Receives a connection's events, one at a time, on the connection's own
// thread. For a redirected fetch only the last response is reported.
class UrlConnectionDelegate {
public:
    virtual ~UrlConnectionDelegate() = default;
    // expectedContentLength is -1 when the response announced none.
    virtual void didReceiveResponse(int statusCode, long long expectedContentLength) = 0;
    virtual void didReceiveData(const char* bytes, size_t length) = 0;
    virtual void didFinishLoading() = 0;
    virtual void didFailWithError(int code) = 0;
};

// One asynchronous HTTP(S) fetch on a thread of its own, reported to a
// delegate that must outlive the connection. Only http and https are
// spoken, also after a redirect (at most 10 followed), and a fetch begun
// on https never follows a redirect to http. TLS peers are always
// verified, against the system's trust store (its hashed CA folder when it
// has one, else its bundle file) and, in addition, the file named by the
// environment variable ORVANTA_CA_BUNDLE; each such store is loaded once
// per process and shared by all connections. Proxies come from the
// environment (http_proxy, https_proxy, no_proxy). Nothing is answered
// from a cache. libcurl is loaded with the first connection; without it
// every connection fails.
//
// start() once, from the owner's thread. cancel() may be called from any
// thread, an event handler included; no event begins after it has
// returned. Called from another thread, it waits for an event already
// begun to end, so no event runs after it has returned either: its caller
// must not hold a lock that an event handler takes. Called from an event
// handler, it returns at once and that handler runs to its end. The
// destructor cancels and waits for the connection's thread, so after it no
// event runs; it must not be called from an event handler.
class UrlConnection {
public:
    UrlConnection(const UrlRequest& request, UrlConnectionDelegate& delegate);
    ~UrlConnection();
    UrlConnection(const UrlConnection&) = delete;
    UrlConnection& operator=(const UrlConnection&) = delete;

    void start();
    void cancel();

private:
    struct Transfer;

    // Runs on the connection's thread.
    void run();
    bool isCancelled();
    // Delivers one event unless cancelled; false when cancelled.
    template <typename Event>
    bool deliver(Event&& event);

    UrlConnectionDelegate& mDelegate;
    std::unique_ptr<Transfer> mTransfer;  // libcurl handles, used by the thread
    std::thread mThread;

    std::mutex mDeliveryMutex;          // orders cancel() against the events
    std::condition_variable mEventEnded;  // signalled when an event has ended
    // Guarded by mDeliveryMutex:
    bool mCancelled = false;
    bool mEventInFlight = false;
    std::thread::id mEventThread;  // the thread of the event in flight
};

}  // namespace host
