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

class UrlHelperClient;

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
    // CFNetwork's kCFErrorHTTPBadProxyCredentials: the proxy answered 407.
    kUrlErrorBadProxyCredentials = 307,
    kUrlErrorServerCertificateUntrusted = -1202,
};

// The limit that ended a try, when one did.
enum class UrlLimit {
    None,
    Silence,          // no progress for timeoutMs
    ConnectionSetUp,  // name lookup, TCP and TLS took longer than connectTimeoutMs
    WholeTry,         // the try took longer than tryTimeoutMs
    SpeedFloor,       // the rate stayed below the floor for its time
};

// Why a try failed: the platform's code, the limit reached (if any) and
// the reason in words (libcurl's message, or the limit's own).
struct UrlFailure {
    UrlFailure(int failureCode = kUrlErrorUnknown, UrlLimit failureLimit = UrlLimit::None,
               std::string failureReason = "", std::string refusingProxy = "")
        : code(failureCode),
          limit(failureLimit),
          reason(std::move(failureReason)),
          proxy(std::move(refusingProxy)) {}
    int code = kUrlErrorUnknown;
    UrlLimit limit = UrlLimit::None;
    std::string reason;
    // With kUrlErrorBadProxyCredentials: the proxy that refused, without
    // credentials (ProxyChoice::withoutCredentials).
    std::string proxy;
};

// What one connection sends.
struct UrlRequest {
    std::string url;
    std::string method = "GET";
    // Sent in this order; an empty value sends the header with no value. A
    // header whose name or value holds a line break (CR, LF) or NUL is left
    // out: it would end the line and add another to the request.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent when not empty
    // A try fails with kUrlErrorTimedOut once it has seen no progress
    // (connecting included) for this long.
    unsigned int timeoutMs = 60000;
    // Name lookup, TCP and TLS within this long; 0 for no limit of its own.
    unsigned int connectTimeoutMs = 0;
    // The whole try, connection set-up included, within this long; 0 for
    // no limit.
    unsigned int tryTimeoutMs = 0;
    // A try whose rate stays below this many bytes a second for
    // speedFloorSeconds fails, even while bytes still trickle in; 0 for no
    // floor.
    unsigned int speedFloorBytesPerSecond = 0;
    unsigned int speedFloorSeconds = 0;
};

// The field name under which didReceiveHeaders gives a redirected fetch's
// final URL.
inline constexpr char kFinalUrlField[] = ":final-url";

// Receives a connection's events, one at a time, on the connection's own
// thread. For a redirected fetch only the last response is reported.
class UrlConnectionDelegate {
public:
    virtual ~UrlConnectionDelegate() = default;
    // expectedContentLength is -1 when the response announced none.
    virtual void didReceiveResponse(int statusCode, long long expectedContentLength) = 0;
    virtual void didReceiveData(const char* bytes, size_t length) = 0;
    virtual void didFinishLoading() = 0;
    virtual void didFailWithError(const UrlFailure& failure) = 0;
    // With a speed floor set: about once a second while the rate of the
    // last second is below the floor, how many whole seconds it has been
    // below it (from 1); once 0 when it is back above it.
    virtual void didStayBelowSpeedFloor(unsigned int seconds) { (void)seconds; }
    // The last response's header fields, in the order received, names as
    // sent; just before didReceiveResponse. After followed redirects, a last
    // field named kFinalUrlField holds the URL the response came from (no
    // server can send that name: a field name holds no ":").
    virtual void didReceiveHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
        (void)headers;
    }
    // Only from a URL helper, before its other events: a note of the route
    // it chose (ProxyChoice::keepNote).
    virtual void didNoteRoute(const std::string& note) { (void)note; }
};

// One asynchronous HTTP(S) fetch on a thread of its own, reported to a
// delegate that must outlive the connection. Only http and https are
// spoken, also after a redirect (at most 10 followed), and a fetch begun
// on https never follows a redirect to http. TLS peers are always
// verified, against the system's trust store (its hashed CA folder when it
// has one, else its bundle file) and, in addition, the regular file named by
// environment variable ORVANTA_CA_BUNDLE; each such store is loaded once
// per process and shared by all connections. Proxies are chosen by
// ProxyChoice (the environment, then the system's settings), with Basic or
// Digest authentication where credentials are given, else Negotiate where
// libcurl has it; a proxy that answers 407 ends the try with
// kUrlErrorBadProxyCredentials and is noted (ProxyChoice::noteRefusal).
// Nothing is answered
// from a cache. libcurl is loaded with the first connection; without it
// every connection fails. Once UrlHelperProcess is enabled, connections run
// in a helper process (host/UrlHelperProcess.h) and reach the delegate the
// same way; where no helper can be started, they run in-process.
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
    struct Relay;

    // Runs on the connection's thread.
    void run();
    bool isCancelled();
    // Delivers one event unless cancelled; false when cancelled.
    template <typename Event>
    bool deliver(Event&& event);

    UrlConnectionDelegate& mDelegate;
    std::unique_ptr<Transfer> mTransfer;  // libcurl handles, used by the thread
    std::unique_ptr<UrlHelperClient> mHelper;  // instead, when the fetch runs in a helper
    std::thread mThread;

    std::mutex mDeliveryMutex;          // orders cancel() against the events
    std::condition_variable mEventEnded;  // signalled when an event has ended
    // Guarded by mDeliveryMutex:
    bool mCancelled = false;
    bool mEventInFlight = false;
    std::thread::id mEventThread;  // the thread of the event in flight
};

}  // namespace host
